#include "mixer/status.h"

#include "core/json/json.h"

namespace quorel {

using Status = MixerStatus;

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

json::Result<Status::Processing> json::Codec<Status::Processing>::read(const json::Node& node) {
  Status::Processing p;
  json::Fields f(node);
  f.required("sink", p.sink).optional("problem", p.problem).optional("ready", p.ready);
  return f.result(std::move(p));
}

void json::Codec<Status::Processing>::write(json::Value& out, const Status::Processing& p) {
  json::Object(out).field("sink", p.sink).optional("problem", p.problem).optional("ready", p.ready);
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
      .optional("processing", a.processing);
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
      .optional("processing", a.processing);
}

json::Result<Status::Headphone> json::Codec<Status::Headphone>::read(const json::Node& node) {
  Status::Headphone h;
  json::Fields f(node);
  f.required("model", h.model)
      .required("from", h.from)
      .required("source", h.source)
      .required("applies", h.applies)
      .required("text", h.text);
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
      .optional("headphone", d.headphone);
  return f.result(std::move(d));
}

void json::Codec<Status::Device>::write(json::Value& out, const Status::Device& d) {
  json::Object o(out);
  o.field("id", d.id)
      .field("name", d.name)
      .field("description", d.description)
      .optional("volume", d.volume)
      .optional("muted", d.muted)
      .field("default", d.isDefault);
  if (d.own) o.field("own", true);
  o.optional("headphone", d.headphone);
}

json::Result<Status::Sleep> json::Codec<Status::Sleep>::read(const json::Node& node) {
  Status::Sleep s;
  json::Fields f(node);
  f.required("minutesLeft", s.minutesLeft).required("end", s.end).required("level", s.level);
  return f.result(std::move(s));
}

void json::Codec<Status::Sleep>::write(json::Value& out, const Status::Sleep& s) {
  json::Object(out).field("minutesLeft", s.minutesLeft).field("end", s.end);
  // The level as a plain double, as the status has always written it (1.0, not 1).
  out["level"] = s.level;
}

json::Result<Status::Quiet> json::Codec<Status::Quiet>::read(const json::Node& node) {
  Status::Quiet q;
  json::Fields f(node);
  f.required("active", q.active).optional("forced", q.forced).required("schedule", q.schedule).required("cap", q.cap);
  return f.result(std::move(q));
}

void json::Codec<Status::Quiet>::write(json::Value& out, const Status::Quiet& q) {
  json::Object(out).field("active", q.active).optional("forced", q.forced).field("schedule", q.schedule).field("cap", q.cap);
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
  f.required("browser", b.browser).required("tabCount", b.tabCount).required("tabs", b.tabs);
  return f.result(std::move(b));
}

void json::Codec<Status::Browser>::write(json::Value& out, const Status::Browser& b) {
  json::Object(out).field("browser", b.browser).field("tabCount", b.tabCount).field("tabs", b.tabs);
}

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
      .optional("files", s.files)
      .optional("remote", s.remote)
      .optional("configProblem", s.configProblem)
      .optional("browsers", s.browsers);
  if (f.ok()) {
    json::Fields q(f.child("quiet"));
    if (q.find("start") && !q.find("start")->is_null()) {
      Status::QuietWindow w;
      q.required("start", w.start).required("end", w.end).required("startMinute", w.startMinute).required("endMinute", w.endMinute);
      if (!q.ok()) return std::unexpected(q.error());
      s.quietWindow = std::move(w);
    }
  }
  return f.result(std::move(s));
}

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
      .optional("files", s.files)
      .optional("remote", s.remote)
      .optional("configProblem", s.configProblem)
      .optional("browsers", s.browsers);
  if (s.quietWindow) {
    json::Value& quiet = out["quiet"];  // beside the fields of Quiet
    quiet["start"] = s.quietWindow->start;
    quiet["end"] = s.quietWindow->end;
    quiet["startMinute"] = s.quietWindow->startMinute;
    quiet["endMinute"] = s.quietWindow->endMinute;
  }
}

}  // namespace quorel
