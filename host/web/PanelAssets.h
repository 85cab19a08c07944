#pragma once
// The files the front panel page loads besides itself: the chart library's
// script and style sheet (uPlot, from the npm package pinned in
// assets/package-lock.json), built into the library so that the browser
// fetches them from the instrument and nowhere else.

#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace varnex::host::web {

extern const std::string_view kChartScript;
extern const std::string_view kChartStyle;

// True when `path` is one of the page's files (under /assets/).
bool isPanelAsset(const std::string& path);
// Answers a request for one of them: GET or HEAD, with a long cache
// lifetime: the paths name the library's version (/assets/uplot-1.6.32.min.js),
// so a program with another version is asked for other paths.
void servePanelAsset(const httplib::Request& req, httplib::Response& res);

}  // namespace varnex::host::web
