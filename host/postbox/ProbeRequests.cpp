/*
 * Turns one request into one answer text. answer() cuts the input, serve() looks the command up
 * among the field stores, then the field queries, then the remaining commands, and finish() makes
 * the result fit a response. For a field, a visitor picked by the field's kind parses the
 * parameter into a function, which then runs on the probe: inside the store's update for a change,
 * on a copy read from the store for a query. CREATE_PROBE and FIND_PROBE_Q keep records in
 * creates_ that serveCreateStep() consults before a text is stored the ordinary way.
 */
#include "postbox/ProbeRequests.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <variant>

#include "postbox/MeasurementDescription.h"
#include "postbox/PostboxCommands.h"
#include "probedb/ProbeFields.h"
#include "text/Formatted.h"

namespace varnex::host {

namespace {

// A whole "%u" text: digits only.
std::optional<unsigned> parseUnsigned(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12x" fails, and a number too large for unsigned arrives
  // here as an error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole "%.9g" text, finite.
std::optional<double> parseDouble(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", hence the check for a finite value.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "%02d/%02d/%04d" (day first), a valid date.
std::optional<RecalDate> parseDate(std::string_view text) {
  size_t first = text.find('/');
  // For "05/11/2024" the slashes are at 2 and 5, giving "05", "11" and "2024". With no first slash
  // npos carries over to the second, and a third slash stays in the year text and fails there.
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

// The prefix marks a failure of the database itself; other refusals, such as a value the store
// rejects, are passed on in the store's words.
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
  // The cast matters where char is signed: bytes from 0x80 up would be negative, count as control
  // characters and break UTF-8 text.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Cuts `answer` so that it and its CR fit a response, without splitting a
// UTF-8 sequence, and ends it in CR.
std::string finish(std::string answer) {
  // A CR already there is dropped first, so the answer does not end in two.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  size_t limit = ProbeRequests::kResponseTextLimit - 1;
  if (answer.size() > limit) {
    // The limit is 126 bytes, leaving one for the CR. If a two-byte character sits at 125 and 126,
    // the byte at 126 is a continuation byte, so the cut moves back to 125 and the whole character
    // goes.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
    answer.resize(cut);
  }
  answer += '\r';
  return answer;
}

// A store request to a field: the change it makes to the probe, or why it
// makes none (`refusal`, the whole answer).
struct FieldStore {
  // An empty function means refused, and callers test for that. The function runs after the
  // visitor is gone, so it holds its own copy of the parsed value; only the field's kind is held
  // by reference, into the field table.
  std::function<void(Probe&)> change;
  std::string refusal;
};

// Reads the parameter of a store request, one way per kind of field. The
// value is checked before the probe is read, so a request that could never
// be stored is refused for its value whatever its probe index.
struct ParseStore {
  const ProbeField& field;
  const std::string& text;

  std::string label() const { return std::string(field.label); }
  static FieldStore refuse(std::string why) { return {nullptr, refusal(why)}; }

  FieldStore operator()(const TextField& f) const {
    if (f.required && text.empty()) return refuse("probe " + label() + " is empty");
    return {[&f, value = text](Probe& p) { p.*f.member = value; }, {}};
  }
  FieldStore operator()(const ChoiceField& f) const {
    std::optional<size_t> choice = nameIndex(f.names, text);
    if (!choice) return refuse("unknown " + label());
    return {[&f, i = *choice](Probe& p) { f.set(p, i); }, {}};
  }
  FieldStore operator()(const DateField& f) const {
    std::optional<RecalDate> date = parseDate(text);
    if (!date) return refuse(label() + " not valid");
    return {[&f, d = *date](Probe& p) { p.*f.member = d; }, {}};
  }
  FieldStore operator()(const LimitField& f) const {
    std::optional<double> v = parseDouble(text);
    if (!v) return refuse(label() + " not a number");
    return {[&f, v = *v](Probe& p) { p.*f.member = v; }, {}};
  }
  FieldStore operator()(const CountField& f) const {
    std::optional<unsigned> n = parseUnsigned(text);
    // The rule is checked on the unsigned number, before it is narrowed to int32_t for the probe.
    if (!n || !countAllowed(f, *n)) return refuse(countRule(field, f));
    return {[&f, n = static_cast<int32_t>(*n)](Probe& p) { p.*f.member = n; }, {}};
  }
  FieldStore operator()(const ConversionField&) const {
    if (!isConversionName(text)) return refuse("unknown " + label());
    return {[name = text](Probe& p) { changeConversion(p, name); }, {}};
  }
  // "number,value".
  FieldStore operator()(const CoefficientsField& f) const {
    const std::string_view t = text;
    // Only the first comma splits: "3,1.5e-7" sets coefficient 3 to 1.5e-7, while "3,1,2" fails
    // because "1,2" is not a whole number text.
    const size_t comma = t.find(',');
    std::optional<unsigned> at = comma == std::string_view::npos ? std::nullopt : parseUnsigned(t.substr(0, comma));
    std::optional<double> value = comma == std::string_view::npos ? std::nullopt : parseDouble(t.substr(comma + 1));
    if (!at || !value) return refuse(label() + " not in the form number,value");
    // "0,1.5" parses but is refused here, as numbering starts at 1.
    if (*at < 1 || *at > kMaxCoefficients)
      return refuse(label() + " number must be 1 to " + std::to_string(kMaxCoefficients));
    // Storing a number again replaces its earlier value; the other coefficients stay as they are.
    return {[&f, at = *at, value = *value](Probe& p) { (p.*f.member)[at] = value; }, {}};
  }
};

// A query of a field: the answer from the probe, or why there is none
// (`refusal`, the whole answer).
struct FieldQuery {
  std::function<std::string(const Probe&)> answer;
  std::string refusal;
};

// Reads the parameter of a query (only a coefficient's number has one) and
// forms the answer, one way per kind of field; `index` is the probe's, for
// messages.
struct ParseQuery {
  const ProbeField& field;
  const std::string& text;
  int index;

  static std::string notSet(const std::string& what, int index) {
    return refusal(what + " of probe " + std::to_string(index) + " not set");
  }

  FieldQuery operator()(const TextField& f) const {
    return {[&f](const Probe& p) { return p.*f.member; }, {}};
  }
  FieldQuery operator()(const ChoiceField& f) const {
    // The reverse of the store: the probe's choice is an index into the same names that
    // nameIndex() searched.
    return {[&f](const Probe& p) { return std::string(f.names[f.get(p)]); }, {}};
  }
  FieldQuery operator()(const DateField& f) const {
    return {[&f](const Probe& p) {
              const RecalDate& d = p.*f.member;
              return text::formatted("%02d/%02d/%04d", d.day, d.month, d.year);
            },
            {}};
  }
  FieldQuery operator()(const LimitField& f) const {
    // The label and index are copied because the message is formed only once the probe has been
    // read.
    return {[&f, what = std::string(field.label), index = index](const Probe& p) {
              const std::optional<double>& v = p.*f.member;
              return v ? text::formatted("%.9g", *v) : notSet(what, index);
            },
            {}};
  }
  FieldQuery operator()(const CountField& f) const {
    return {[&f](const Probe& p) { return std::to_string(p.*f.member); }, {}};
  }
  // The conversion the probe is measured with.
  FieldQuery operator()(const ConversionField&) const {
    return {[](const Probe& p) { return conversionInUse(p); }, {}};
  }
  // "number".
  FieldQuery operator()(const CoefficientsField& f) const {
    // A number outside the range that a store accepts is not refused here; it is looked up like
    // the others and answered as not set when the probe has no such entry.
    std::optional<unsigned> at = parseUnsigned(text);
    if (!at) return {nullptr, refusal(std::string(field.label) + " number not valid")};
    return {[&f, what = std::string(field.label) + " " + std::to_string(*at), at = *at, index = index](const Probe& p) {
              auto found = (p.*f.member).find(at);
              return found == (p.*f.member).end() ? notSet(what, index) : text::formatted("%.9g", found->second);
            },
            {}};
  }
};

// True when `code` stores a text field (the steps of a create do).
constexpr bool storesText(PostboxCommand code) {
  for (const ProbeField& f : kProbeFields)
    if (f.store == code) return std::holds_alternative<TextField>(f.kind);
  return false;
}

}  // namespace

PostboxMessage ProbeRequests::answer(const PostboxMessage& request) {
  PostboxMessage cut{request.command.substr(0, kRequestTextLimit), request.probe,
                     request.parameter.substr(0, kRequestTextLimit)};
  std::string text;
  // A std::exception thrown while serving becomes an answer text, so the caller still has a
  // response to hand back.
  try {
    text = serve(cut);
  } catch (const std::exception&) {
    text = refusal("host out of memory");
  }
  return PostboxMessage{std::move(cut.command), cut.probe, finish(std::move(text))};
}

// Returning nothing means that this is an ordinary store and serve() goes on with it. A create
// starts at step 0; its SERIAL, MODEL and MANUFACTURER stores raise the step to 1, 2 and 3, and at
// 3 the record is erased. A store out of this order matches no record.
std::optional<std::string> ProbeRequests::serveCreateStep(const PostboxMessage& request) {
  using C = PostboxCommand;
  static constexpr C kSteps[] = {C::Serial, C::Model, C::Manufacturer};
  // Guarantees at compile time that the std::get<TextField> below cannot throw for these steps.
  static_assert(std::all_of(std::begin(kSteps), std::end(kSteps), storesText));
  if (request.parameter != kNotSpecified) return std::nullopt;
  const C code = postboxCommandCode(request.command);
  if (std::find(std::begin(kSteps), std::end(kSteps), code) == std::end(kSteps)) return std::nullopt;
  std::string Probe::*const field = std::get<TextField>(fieldStoredBy(code)->kind).member;
  std::string name;
  {
    // The lock covers only the record, not the database work below. The name is copied out because
    // the erase may destroy the record, and the step counts as taken even if the update then
    // fails.
    std::lock_guard lock(createMutex_);
    // Searched from the newest, so when two records wait for the same step at the same index, the
    // later create gets it.
    auto step = std::find_if(creates_.rbegin(), creates_.rend(), [&](const CreateInProgress& c) {
      return c.index == request.probe && kSteps[c.step] == code;
    });
    if (step == creates_.rend()) return std::nullopt;
    name = step->name;
    // erase() needs a forward iterator, and next(step).base() is the one that points at the same
    // element as step.
    if (++step->step == static_cast<int>(std::size(kSteps))) creates_.erase(std::next(step).base());
  }
  bool moved = false;
  StoreResult r = store_.update(request.probe, [&](Probe& p) {
    // Compared inside the update, on the very probe about to change; a check made beforehand could
    // be out of date by then. The failure keeps the text from being written.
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

  if (const ProbeField* field = fieldStoredBy(code)) {
    // Must come before the ordinary store, which would write the text to whatever probe now holds
    // the index.
    if (std::optional<std::string> step = serveCreateStep(request)) return *step;
    FieldStore parsed = std::visit(ParseStore{*field, parameter}, field->kind);
    if (!parsed.change) return parsed.refusal;
    StoreResult r = store_.update(index, [&](Probe& probe) {
      parsed.change(probe);
      return StoreResult::success();
    });
    return r.ok() ? std::string() : storeFailure(index, r);
  }
  if (const ProbeField* field = fieldQueriedBy(code)) {
    FieldQuery parsed = std::visit(ParseQuery{*field, parameter, index}, field->kind);
    if (!parsed.answer) return parsed.refusal;
    Probe probe;
    std::string why;
    return readProbe(index, probe, why) ? parsed.answer(probe) : why;
  }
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
      // The library sends the create's stores to the index it is told here, so the record has to
      // follow. If the probe was created at 5 and a deletion moved it to 4, its steps are expected
      // at 4 from now on.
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
      // A new create replaces an unfinished one of the same name. With eight records kept, the
      // oldest, at the front, makes room for the ninth.
      std::erase_if(creates_, [&](const CreateInProgress& c) { return c.name == parameter; });
      if (creates_.size() >= kCreatesKept) creates_.erase(creates_.begin());
      creates_.push_back(CreateInProgress{parameter, created, 0});
      return {};
    }
    case C::DeleteProbe: {
      StoreResult r = store_.remove(index);
      return r.ok() ? std::string() : storeFailure(index, r);
    }
    case C::CvdForm: {
      std::optional<CvdForm> form = cvdFormFromName(parameter);
      if (!form) return refusal("unknown CVD form");
      // The form belongs to the database as a whole, so the request's probe index plays no part.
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
    default:
      break;
  }
  // The name is echoed as cut to 63 characters, with control characters replaced.
  return refusal("host cannot serve request '" + printable(request.command) + "'");
}

// Index 9 in a database of four probes gives "Error: probe 9 not in database (4 probes)". `why` is
// written only on failure, which storeFailure() relies on.
bool ProbeRequests::readProbe(int index, Probe& probe, std::string& why) {
  StoreResult r = store_.read(index, probe);
  if (r.status == StoreStatus::NotFound) {
    int probes = 0;
    store_.count(probes);
    why = refusal("probe " + std::to_string(index) + " not in database (" + std::to_string(probes) + " probes)");
  } else if (!r.ok()) {
    why = storeRefusal(r);
  }
  return r.ok();
}

// Reads the probe again just to get the refusal a query would give. If another client has added a
// probe at that index meanwhile, the read succeeds, `why` stays empty and the store's own message
// is used.
std::string ProbeRequests::storeFailure(int index, const StoreResult& failure) {
  if (failure.status != StoreStatus::NotFound) return storeRefusal(failure);
  Probe unused;
  std::string why;
  readProbe(index, unused, why);
  return why.empty() ? storeRefusal(failure) : why;
}

}  // namespace varnex::host
