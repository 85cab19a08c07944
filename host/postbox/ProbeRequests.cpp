#include "postbox/ProbeRequests.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <optional>

#include "postbox/MeasurementDescription.h"
#include "postbox/PostboxCommands.h"

namespace varnex::host {

namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// A whole "%u" text: digits only.
std::optional<unsigned> parseUnsigned(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole "%.9g" text, finite.
std::optional<double> parseDouble(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "%02d/%02d/%04d" (day first), a valid date.
std::optional<RecalDate> parseDate(std::string_view text) {
  size_t first = text.find('/');
  size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<unsigned> day = parseUnsigned(text.substr(0, first));
  std::optional<unsigned> month = parseUnsigned(text.substr(first + 1, second - first - 1));
  std::optional<unsigned> year = parseUnsigned(text.substr(second + 1));
  if (!day || !month || !year || *year > 999999) return std::nullopt;
  RecalDate date{static_cast<int32_t>(*day), static_cast<int32_t>(*month), static_cast<int32_t>(*year)};
  if (!isValidDate(date)) return std::nullopt;
  return date;
}

std::string refusal(std::string_view why) { return "Error: " + std::string(why); }

std::string storeRefusal(const StoreResult& r) {
  switch (r.status) {
    case StoreStatus::StorageError:
    case StoreStatus::ReadOnly:
      return refusal("probe database: " + r.message);
    default:
      return refusal(r.message);
  }
}

// Control characters of an echoed text would end or split the reply.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Cuts `answer` so that it and its CR fit a response, without splitting a
// UTF-8 sequence, and ends it in CR.
std::string finish(std::string answer) {
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  size_t limit = ProbeRequests::kResponseTextLimit - 1;
  if (answer.size() > limit) {
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
    answer.resize(cut);
  }
  answer += '\r';
  return answer;
}

}  // namespace

PostboxMessage ProbeRequests::answer(const PostboxMessage& request) {
  PostboxMessage cut{request.command.substr(0, kRequestTextLimit), request.probe,
                     request.parameter.substr(0, kRequestTextLimit)};
  std::string text;
  try {
    text = serve(cut);
  } catch (const std::exception&) {
    text = refusal("host out of memory");
  }
  return PostboxMessage{std::move(cut.command), cut.probe, finish(std::move(text))};
}

std::optional<std::string> ProbeRequests::serveCreateStep(const PostboxMessage& request) {
  using C = PostboxCommand;
  static constexpr C kSteps[] = {C::Serial, C::Model, C::Manufacturer};
  static constexpr std::string Probe::*kFields[] = {&Probe::serial, &Probe::model, &Probe::manufacturer};
  if (request.parameter != kNotSpecified) return std::nullopt;
  const C code = postboxCommandCode(request.command);
  std::string name;
  std::string Probe::*field = nullptr;
  {
    std::lock_guard lock(createMutex_);
    auto step = std::find_if(creates_.rbegin(), creates_.rend(), [&](const CreateInProgress& c) {
      return c.index == request.probe && kSteps[c.step] == code;
    });
    if (step == creates_.rend()) return std::nullopt;
    name = step->name;
    field = kFields[step->step];
    if (++step->step == static_cast<int>(std::size(kSteps))) creates_.erase(std::next(step).base());
  }
  bool moved = false;
  StoreResult r = store_.update(request.probe, [&](Probe& p) {
    moved = p.name != name;
    if (moved) return StoreResult::failure(StoreStatus::NotFound, "the new probe moved");
    p.*field = std::string(kNotSpecified);
    return StoreResult::success();
  });
  // A probe that moved away, or was deleted since, is not touched.
  if (r.ok() || moved || r.status == StoreStatus::NotFound) return std::string();
  return storeRefusal(r);
}

std::string ProbeRequests::serve(const PostboxMessage& request) {
  using C = PostboxCommand;
  const C code = postboxCommandCode(request.command);
  const int index = request.probe;
  const std::string& parameter = request.parameter;

  // Reads probe `index`; on failure `why` holds the refusal.
  auto readProbe = [&](Probe& probe, std::string& why) {
    StoreResult r = store_.read(index, probe);
    if (r.status == StoreStatus::NotFound) {
      int probes = 0;
      store_.count(probes);
      why = refusal("probe " + std::to_string(index) + " not in database (" + std::to_string(probes) + " probes)");
    } else if (!r.ok()) {
      why = storeRefusal(r);
    }
    return r.ok();
  };
  // Answers a query from probe `index`.
  auto query = [&](auto&& value) -> std::string {
    Probe probe;
    std::string why;
    if (!readProbe(probe, why)) return why;
    return value(probe);
  };
  // Changes probe `index`; `change` returns a refusal, or empty to store.
  auto store = [&](auto&& change) -> std::string {
    std::string why;
    StoreResult r = store_.update(index, [&](Probe& probe) {
      why = change(probe);
      return why.empty() ? StoreResult::success() : StoreResult::failure(StoreStatus::InvalidValue, why);
    });
    if (r.ok()) return {};
    if (!why.empty()) return why;
    if (r.status == StoreStatus::NotFound) {
      Probe unused;
      readProbe(unused, why);
      return why.empty() ? storeRefusal(r) : why;
    }
    return storeRefusal(r);
  };
  auto storeText = [&](std::string Probe::*field) {
    return store([&](Probe& p) {
      p.*field = parameter;
      return std::string();
    });
  };
  auto limit = [&](std::optional<double> Probe::*field, std::string_view what) {
    return query([&](const Probe& p) {
      const std::optional<double>& v = p.*field;
      return v ? number(*v) : refusal(std::string(what) + " of probe " + std::to_string(index) + " not set");
    });
  };
  auto storeLimit = [&](std::optional<double> Probe::*field, std::string_view what) {
    std::optional<double> v = parseDouble(parameter);
    if (!v) return refusal(std::string(what) + " not a number");
    return store([&](Probe& p) {
      p.*field = *v;
      return std::string();
    });
  };

  switch (code) {
    case C::CountQ: {
      int probes = 0;
      StoreResult r = store_.count(probes);
      return r.ok() ? std::to_string(probes) : storeRefusal(r);
    }
    case C::FindProbeQ: {
      int found = 0;
      StoreResult r = store_.find(parameter, found);
      if (!r.ok()) return storeRefusal(r);
      std::lock_guard lock(createMutex_);
      for (CreateInProgress& c : creates_)
        if (c.name == parameter) c.index = found;
      return std::to_string(found);
    }
    case C::CreateProbe: {
      int created = 0;
      StoreResult r = store_.create(newCommandProbe(parameter), created);
      if (!r.ok()) return storeRefusal(r);
      std::lock_guard lock(createMutex_);
      std::erase_if(creates_, [&](const CreateInProgress& c) { return c.name == parameter; });
      if (creates_.size() >= kCreatesKept) creates_.erase(creates_.begin());
      creates_.push_back(CreateInProgress{parameter, created, 0});
      return {};
    }
    case C::DeleteProbe: {
      StoreResult r = store_.remove(index);
      if (r.status != StoreStatus::NotFound) return r.ok() ? std::string() : storeRefusal(r);
      Probe unused;
      std::string why;
      readProbe(unused, why);
      return why.empty() ? storeRefusal(r) : why;
    }
    case C::Name:
      if (parameter.empty()) return refusal("probe name is empty");
      return storeText(&Probe::name);
    case C::NameQ:
      return query([](const Probe& p) { return p.name; });
    case C::Manufacturer:
      if (std::optional<std::string> step = serveCreateStep(request)) return *step;
      return storeText(&Probe::manufacturer);
    case C::ManufacturerQ:
      return query([](const Probe& p) { return p.manufacturer; });
    case C::Model:
      if (std::optional<std::string> step = serveCreateStep(request)) return *step;
      return storeText(&Probe::model);
    case C::ModelQ:
      return query([](const Probe& p) { return p.model; });
    case C::Serial:
      if (std::optional<std::string> step = serveCreateStep(request)) return *step;
      return storeText(&Probe::serial);
    case C::SerialQ:
      return query([](const Probe& p) { return p.serial; });
    case C::Type: {
      std::optional<ProbeType> type = probeTypeFromName(parameter);
      if (!type) return refusal("unknown probe type");
      return store([&](Probe& p) {
        p.type = *type;
        return std::string();
      });
    }
    case C::TypeQ:
      return query([](const Probe& p) { return std::string(probeTypeName(p.type)); });
    case C::RecalDate: {
      std::optional<RecalDate> date = parseDate(parameter);
      if (!date) return refusal("recalibration date not valid");
      return store([&](Probe& p) {
        p.recalDate = *date;
        return std::string();
      });
    }
    case C::RecalDateQ:
      return query([](const Probe& p) {
        char text[48];
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", p.recalDate.day, p.recalDate.month, p.recalDate.year);
        return std::string(text);
      });
    case C::Minimum:
      return storeLimit(&Probe::minimum, "minimum");
    case C::MinimumQ:
      return limit(&Probe::minimum, "minimum");
    case C::Maximum:
      return storeLimit(&Probe::maximum, "maximum");
    case C::MaximumQ:
      return limit(&Probe::maximum, "maximum");
    case C::Wires: {
      std::optional<unsigned> wires = parseUnsigned(parameter);
      if (!wires || (*wires != 3 && *wires != 4)) return refusal("wires must be 3 or 4");
      return store([&](Probe& p) {
        p.wires = static_cast<int32_t>(*wires);
        return std::string();
      });
    }
    case C::WiresQ:
      return query([](const Probe& p) { return std::to_string(p.wires); });
    case C::Conversion:
      if (!isConversionName(parameter)) return refusal("unknown conversion");
      return store([&](Probe& p) {
        changeConversion(p, parameter);
        return std::string();
      });
    case C::ConversionQ:
      return query([](const Probe& p) { return conversionInUse(p); });
    case C::Coefficient: {
      size_t comma = parameter.find(',');
      std::optional<unsigned> at =
          comma == std::string::npos ? std::nullopt : parseUnsigned(std::string_view(parameter).substr(0, comma));
      std::optional<double> value =
          comma == std::string::npos ? std::nullopt : parseDouble(std::string_view(parameter).substr(comma + 1));
      if (!at || !value) return refusal("coefficient not in the form number,value");
      if (*at < 1 || *at > kMaxCoefficients)
        return refusal("coefficient number must be 1 to " + std::to_string(kMaxCoefficients));
      return store([&](Probe& p) {
        p.coefficients[*at] = *value;
        return std::string();
      });
    }
    case C::CoefficientQ: {
      std::optional<unsigned> at = parseUnsigned(parameter);
      if (!at) return refusal("coefficient number not valid");
      return query([&](const Probe& p) {
        auto found = p.coefficients.find(*at);
        if (found == p.coefficients.end())
          return refusal("coefficient " + std::to_string(*at) + " of probe " + std::to_string(index) + " not set");
        return number(found->second);
      });
    }
    case C::Its90Form: {
      std::optional<Its90Form> form = its90FormFromName(parameter);
      if (!form) return refusal("unknown ITS-90 form");
      return store([&](Probe& p) {
        p.its90Form = *form;
        return std::string();
      });
    }
    case C::Its90FormQ:
      return query([](const Probe& p) { return std::string(its90FormName(p.its90Form)); });
    case C::CvdForm: {
      std::optional<CvdForm> form = cvdFormFromName(parameter);
      if (!form) return refusal("unknown CVD form");
      StoreResult r = store_.setCvdForm(*form);
      return r.ok() ? std::string() : storeRefusal(r);
    }
    case C::CvdFormQ: {
      CvdForm form = CvdForm::Abc;
      StoreResult r = store_.cvdForm(form);
      return r.ok() ? std::string(cvdFormName(form)) : storeRefusal(r);
    }
    case C::TemperatureQ:
      return measurer_.temperature(parameter, store_);
    case C::VoltageQ:
      return measurer_.junctionVoltage(parameter, store_);
    case C::None:
      break;
  }
  return refusal("host cannot serve request '" + printable(request.command) + "'");
}

}  // namespace varnex::host
