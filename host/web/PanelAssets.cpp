/*
 * Answers requests for two fixed paths, built from the chart version, with the script or style
 * text held in memory, and refuses methods other than GET and HEAD.
 */
#include "web/PanelAssets.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <string>

namespace varnex::host::web {

namespace {

// VARNEX_CHART_VERSION comes from assets/package.json through the build.
const std::string kScriptPath = "/assets/uplot-" VARNEX_CHART_VERSION ".min.js";
const std::string kStylePath = "/assets/uplot-" VARNEX_CHART_VERSION ".min.css";

}  // namespace

bool isPanelAsset(const std::string& path) { return path == kScriptPath || path == kStylePath; }

void servePanelAsset(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    // A refusal must not stay in a cache, unlike the good answers for the same paths, which may be
    // kept for 365 days (31536000 seconds).
    res.set_header("Cache-Control", "no-store");
    res.set_content(
        nlohmann::json{{"error", req.method + " is not allowed on " + req.path + " (allowed: GET, HEAD)"}}.dump(),
        "application/json");
    return;
  }
  // Every path but the script's gets the style sheet, so isPanelAsset must hold for the path
  // before this is called.
  const bool script = req.path == kScriptPath;
  res.status = 200;
  res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  res.set_header("X-Content-Type-Options", "nosniff");
  const std::string_view body = script ? kChartScript : kChartStyle;
  res.set_content(body.data(), body.size(), script ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
}

}  // namespace varnex::host::web
