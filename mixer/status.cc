/*
 * Converts the mixer's status record to and from JSON, and copies sound and switch settings
 * between that record and the configuration types. Each reader starts from a default value, lets a
 * json::Fields collect keys and failures, and ends in `f.result`, which gives the filled value or
 * the failure. The writers add keys through a json::Object in the order the document shows them.
 * The codecs nest: decoding a whole status runs the application reader, which runs the stream,
 * processing and sound readers, so one bad leaf fails the document. A key has to be treated alike
 * in a reader and its writer, since a key that is required here but left out there makes the
 * mixer's own output unreadable.
 */
#include "mixer/status.h"

#include "core/json/json.h"

namespace quorel {

using Status = MixerStatus;

namespace {

// Ten equaliser gains, or a failure at the key's path.
void readGains(json::Fields& f, std::string_view key, std::vector<float>& out) {
  f.required(key, out);
  // The count is checked only while nothing has failed yet, so that a missing or mistyped list
  // keeps its own error instead of getting one about its length. `f.ok()` covers the keys read
  // earlier through the same Fields too. With ten bands, a list of nine gives "expected 10 gains,
  // got 9".
  if (f.ok() && out.size() != EQ::bandCount) {
    f.fail({f.child(key).path(), "expected " + std::to_string(EQ::bandCount) + " gains, got " + std::to_string(out.size())});
  }
}

}  // namespace

// Copies the fixed set of gains into a list, so the result has the length that the reader asks
// for. The designated initialisers must stay in the order in which the struct declares its fields.
Status::Sound Status::Sound::of(const AppSettings& settings) {
  return {.eq = {settings.eq.begin(), settings.eq.end()},
          .eqPreset = settings.eqPreset,
          .balance = settings.balance,
          .mono = settings.mono,
          .autoLevel = settings.autoLevel,
          .spikeGuard = settings.spikeGuard};
}

// The way back from `of`: the balance, a double here for JSON, is narrowed to float again. Nothing
// is range-checked, so values from outside need their limits applied elsewhere.
void Status::Sound::applyTo(AppSettings& settings) const {
  // Only a full list is copied, which keeps the write within the settings' gains. With any other
  // length, such as the empty list of a default Sound, the old gains stay while the fields below
  // are still overwritten.
  if (eq.size() == EQ::bandCount) std::copy(eq.begin(), eq.end(), settings.eq.begin());
  settings.eqPreset = eqPreset;
  settings.balance = static_cast<float>(balance);
  settings.mono = mono;
  settings.autoLevel = autoLevel;
  settings.spikeGuard = spikeGuard;
}

// A snapshot, which does not follow later changes of the configuration. `remote` is the switch as
// configured; whether the interface listens shows in the status's own `remote`, which holds its
// URL.
Status::Settings Status::Settings::of(const Config& config) {
  return {.ducking = config.ducking,
          .duckLevel = config.duckLevel,
          .hearing = config.hearing,
          .remote = config.remote,
          .keyStep = config.keyStep,
          .systemEQ = {config.systemEQ.begin(), config.systemEQ.end()},
          .systemEQPreset = config.systemEQPreset};
}

// All six keys are required once a sound is present. A mixer that does not know sounds leaves out
// the whole object, which the application's reader accepts.
json::Result<Status::Sound> json::Codec<Status::Sound>::read(const json::Node& node) {
  Status::Sound s;
  json::Fields f(node);
  readGains(f, "eq", s.eq);
  f.required("eqPreset", s.eqPreset)
      .required("balance", s.balance)
      .required("mono", s.mono)
      .required("autoLevel", s.autoLevel)
      .required("spikeGuard", s.spikeGuard);
  return f.result(std::move(s));
}

// Writes the gains as they are, without checking their count: a default Sound with its empty list
// encodes, but `read` then refuses the result.
void json::Codec<Status::Sound>::write(json::Value& out, const Status::Sound& s) {
  json::Object(out)
      .field("eq", s.eq)
      .field("eqPreset", s.eqPreset)
      .field("balance", s.balance)
      .field("mono", s.mono)
      .field("autoLevel", s.autoLevel)
      .field("spikeGuard", s.spikeGuard);
}

json::Result<Status::Ducking> json::Codec<Status::Ducking>::read(const json::Node& node) {
  Status::Ducking d;
  json::Fields f(node);
  f.required("level", d.level);
  return f.result(std::move(d));
}

void json::Codec<Status::Ducking>::write(json::Value& out, const Status::Ducking& d) {
  json::Object(out).field("level", d.level);
}

// The order matters for the message only: the gain count is looked at after the five switches and
// steps, and not at all when one of those failed.
json::Result<Status::Settings> json::Codec<Status::Settings>::read(const json::Node& node) {
  Status::Settings s;
  json::Fields f(node);
  f.required("ducking", s.ducking)
      .required("duckLevel", s.duckLevel)
      .required("hearing", s.hearing)
      .required("remote", s.remote)
      .required("keyStep", s.keyStep);
  readGains(f, "systemEQ", s.systemEQ);
  f.required("systemEQPreset", s.systemEQPreset);
  return f.result(std::move(s));
}

void json::Codec<Status::Settings>::write(json::Value& out, const Status::Settings& s) {
  json::Object(out)
      .field("ducking", s.ducking)
      .field("duckLevel", s.duckLevel)
      .field("hearing", s.hearing)
      .field("remote", s.remote)
      .field("keyStep", s.keyStep)
      .field("systemEQ", s.systemEQ)
      .field("systemEQPreset", s.systemEQPreset);
}

// The optional keys are read independently of each other. The reader does not enforce that
// channels, volume and muted come together, so a user of the decoded value should test each one
// before using it.
json::Result<Status::Stream> json::Codec<Status::Stream>::read(const json::Node& node) {
  Status::Stream s;
  json::Fields f(node);
  f.required("id", s.id)
      .required("serial", s.serial)
      .optional("media", s.media)
      .required("running", s.running)
      .optional("channels", s.channels)
      .optional("volume", s.volume)
      .optional("muted", s.muted)
      .optional("target", s.target);
  return f.result(std::move(s));
}

void json::Codec<Status::Stream>::write(json::Value& out, const Status::Stream& s) {
  json::Object(out)
      .field("id", s.id)
      .field("serial", s.serial)
      .optional("media", s.media)
      .field("running", s.running)
      .optional("channels", s.channels)
      .optional("volume", s.volume)
      .optional("muted", s.muted)
      .optional("target", s.target);
}

// Accepts `problem`, `ready`, both or neither; that they exclude each other is up to whoever fills
// the record.
json::Result<Status::Processing> json::Codec<Status::Processing>::read(const json::Node& node) {
  Status::Processing p;
  json::Fields f(node);
  f.required("sink", p.sink).optional("problem", p.problem).optional("ready", p.ready).optional("latency", p.latency);
  return f.result(std::move(p));
}

void json::Codec<Status::Processing>::write(json::Value& out, const Status::Processing& p) {
  json::Object(out)
      .field("sink", p.sink)
      .optional("problem", p.problem)
      .optional("ready", p.ready)
      .optional("latency", p.latency);
}

json::Result<Status::Application> json::Codec<Status::Application>::read(const json::Node& node) {
  Status::Application a;
  json::Fields f(node);
  f.required("id", a.id)
      .required("name", a.name)
      .required("volume", a.volume)
      .required("effectiveVolume", a.effectiveVolume)
      .required("muted", a.muted)
      .required("playing", a.playing)
      .optional("output", a.output)
      .required("streams", a.streams)
      .optional("processing", a.processing)
      .optional("sound", a.sound)
      .optional("duckedVolume", a.duckedVolume);
  return f.result(std::move(a));
}

void json::Codec<Status::Application>::write(json::Value& out, const Status::Application& a) {
  json::Object(out)
      .field("id", a.id)
      .field("name", a.name)
      .field("volume", a.volume)
      .field("effectiveVolume", a.effectiveVolume)
      .field("muted", a.muted)
      .field("playing", a.playing)
      .optional("output", a.output)
      .field("streams", a.streams)
      .optional("processing", a.processing)
      .optional("sound", a.sound)
      .optional("duckedVolume", a.duckedVolume);
}

json::Result<Status::Headphone> json::Codec<Status::Headphone>::read(const json::Node& node) {
  Status::Headphone h;
  json::Fields f(node);
  f.required("model", h.model)
      .required("from", h.from)
      .required("source", h.source)
      .required("applies", h.applies)
      .required("text", h.text);
  // `from` is a plain string with two permitted words. The check waits for `f.ok()` because a
  // missing key leaves the field empty, which would also count as a wrong word. The words are
  // spelled out again in the message, so a change of the constants has to be made there as well.
  if (f.ok() && h.from != Status::Headphone::fromRule && h.from != Status::Headphone::fromName) {
    f.fail({f.child("from").path(), "expected \"rule\" or \"name\""});
  }
  return f.result(std::move(h));
}

void json::Codec<Status::Headphone>::write(json::Value& out, const Status::Headphone& h) {
  json::Object(out)
      .field("model", h.model)
      .field("from", h.from)
      .field("source", h.source)
      .field("applies", h.applies)
      .field("text", h.text);
}

// `own` may be absent, since the writer leaves it out when false; the field then keeps its default
// of false.
json::Result<Status::Device> json::Codec<Status::Device>::read(const json::Node& node) {
  Status::Device d;
  json::Fields f(node);
  f.required("id", d.id)
      .required("name", d.name)
      .required("description", d.description)
      .optional("volume", d.volume)
      .optional("muted", d.muted)
      .required("default", d.isDefault)
      .tolerant("own", d.own)
      .optional("headphone", d.headphone)
      .optional("rule", d.rule);
  return f.result(std::move(d));
}

void json::Codec<Status::Device>::write(json::Value& out, const Status::Device& d) {
  // A named Object instead of one chain, because `own` is written conditionally in the middle. Its
  // place between "default" and "headphone" keeps the key order.
  json::Object o(out);
  o.field("id", d.id)
      .field("name", d.name)
      .field("description", d.description)
      .optional("volume", d.volume)
      .optional("muted", d.muted)
      .field("default", d.isDefault);
  if (d.own) o.field("own", true);
  o.optional("headphone", d.headphone).optional("rule", d.rule);
}

json::Result<Status::Sleep> json::Codec<Status::Sleep>::read(const json::Node& node) {
  Status::Sleep s;
  json::Fields f(node);
  f.required("minutesLeft", s.minutesLeft).required("end", s.end).required("level", s.level);
  return f.result(std::move(s));
}

void json::Codec<Status::Sleep>::write(json::Value& out, const Status::Sleep& s) {
  // This statement has to come before the level is set on `out`, so that "level" stays the last
  // key.
  json::Object(out).field("minutesLeft", s.minutesLeft).field("end", s.end);
  // The level as a plain double, as the status has always written it (1.0, not 1).
  out["level"] = s.level;
}

json::Result<Status::Quiet> json::Codec<Status::Quiet>::read(const json::Node& node) {
  Status::Quiet q;
  json::Fields f(node);
  f.required("active", q.active)
      .optional("forced", q.forced)
      .required("schedule", q.schedule)
      .required("cap", q.cap)
      .optional("enabled", q.enabled)
      .optional("start", q.start);
  // A window is written whole: with its start come its end and both as minutes.
  if (q.start) {
    // Plain locals, because the fields of `q` are optionals and would let an absent key pass. A
    // window from 22:00 to 07:00 carries startMinute 1320 and endMinute 420; an end below the
    // start is accepted, as the window may run past midnight. If one of the three is missing,
    // defaults land in `q`, but the failure held by `f` decides the result.
    std::string end;
    std::int64_t startMinute = 0, endMinute = 0;
    f.required("end", end).required("startMinute", startMinute).required("endMinute", endMinute);
    q.end = std::move(end);
    q.startMinute = startMinute;
    q.endMinute = endMinute;
  } else {
    f.optional("end", q.end).optional("startMinute", q.startMinute).optional("endMinute", q.endMinute);
  }
  return f.result(std::move(q));
}

// The four window keys are written one by one, each if present. A value with `start` set needs the
// other three too, or `read` refuses the document.
void json::Codec<Status::Quiet>::write(json::Value& out, const Status::Quiet& q) {
  json::Object(out)
      .field("active", q.active)
      .optional("forced", q.forced)
      .field("schedule", q.schedule)
      .field("cap", q.cap)
      .optional("enabled", q.enabled)
      .optional("start", q.start)
      .optional("end", q.end)
      .optional("startMinute", q.startMinute)
      .optional("endMinute", q.endMinute);
}

json::Result<Status::Correction> json::Codec<Status::Correction>::read(const json::Node& node) {
  Status::Correction c;
  json::Fields f(node);
  f.required("name", c.name).required("preamp", c.preamp).required("filters", c.filters);
  return f.result(std::move(c));
}

void json::Codec<Status::Correction>::write(json::Value& out, const Status::Correction& c) {
  json::Object(out).field("name", c.name).field("preamp", c.preamp).field("filters", c.filters);
}

json::Result<Status::Files> json::Codec<Status::Files>::read(const json::Node& node) {
  Status::Files files;
  json::Fields f(node);
  f.required("config", files.config).required("state", files.state).required("socket", files.socket);
  return f.result(std::move(files));
}

void json::Codec<Status::Files>::write(json::Value& out, const Status::Files& files) {
  json::Object(out).field("config", files.config).field("state", files.state).field("socket", files.socket);
}

json::Result<Status::Tab> json::Codec<Status::Tab>::read(const json::Node& node) {
  Status::Tab t;
  json::Fields f(node);
  f.required("id", t.id)
      .required("title", t.title)
      .required("site", t.site)
      .required("volume", t.volume)
      .required("muted", t.muted)
      .required("boosted", t.boosted);
  return f.result(std::move(t));
}

void json::Codec<Status::Tab>::write(json::Value& out, const Status::Tab& t) {
  json::Object(out)
      .field("id", t.id)
      .field("title", t.title)
      .field("site", t.site)
      .field("volume", t.volume)
      .field("muted", t.muted)
      .field("boosted", t.boosted);
}

json::Result<Status::Browser> json::Codec<Status::Browser>::read(const json::Node& node) {
  Status::Browser b;
  json::Fields f(node);
  // `tabCount` is not compared with the length of `tabs`: 12 with two listed tabs is valid, as
  // silent tabs are counted but not listed.
  f.required("browser", b.browser).required("tabCount", b.tabCount).required("tabs", b.tabs);
  return f.result(std::move(b));
}

void json::Codec<Status::Browser>::write(json::Value& out, const Status::Browser& b) {
  json::Object(out).field("browser", b.browser).field("tabCount", b.tabCount).field("tabs", b.tabs);
}

// The order of this chain decides which problem is reported: {"connected":true} lacks several
// required keys, and the error names `applications`, the first of them. A key added later belongs
// here as optional, and in `write` at the same place.
json::Result<Status> json::Codec<Status>::read(const json::Node& node) {
  Status s;
  json::Fields f(node);
  f.required("connected", s.connected)
      .required("applications", s.applications)
      .optional("front", s.front)
      .required("outputs", s.outputs)
      .optional("calls", s.calls)
      .required("inputs", s.inputs)
      .required("profiles", s.profiles)
      .optional("activeProfile", s.activeProfile)
      .optional("sleep", s.sleep)
      .required("quiet", s.quiet)
      .optional("ducking", s.ducking)
      .optional("settings", s.settings)
      .optional("corrections", s.corrections)
      .optional("files", s.files)
      .optional("remote", s.remote)
      .optional("configProblem", s.configProblem)
      .optional("browsers", s.browsers);
  return f.result(std::move(s));
}

// The fixed order gives equal statuses equal text. An optional holding an empty list differs from
// an absent one: `calls` set to an empty list is written as a key, so leave it unset when no
// application is in a call.
void json::Codec<Status>::write(json::Value& out, const Status& s) {
  json::Object(out)
      .field("connected", s.connected)
      .field("applications", s.applications)
      .optional("front", s.front)
      .field("outputs", s.outputs)
      .optional("calls", s.calls)
      .field("inputs", s.inputs)
      .field("profiles", s.profiles)
      .optional("activeProfile", s.activeProfile)
      .optional("sleep", s.sleep)
      .field("quiet", s.quiet)
      .optional("ducking", s.ducking)
      .optional("settings", s.settings)
      .optional("corrections", s.corrections)
      .optional("files", s.files)
      .optional("remote", s.remote)
      .optional("configProblem", s.configProblem)
      .optional("browsers", s.browsers);
}

}  // namespace quorel
