// quorel process IN OUT [options]: runs one stream processor over an audio file (libsndfile).
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/common.h"
#include "core/audio/headphone_correction.h"
#include "core/audio/headphones.h"
#include "core/audio/processor.h"
#include "core/config/app_settings.h"
#include "core/json/json.h"
#include "core/text/text.h"

namespace quorel::cli {

namespace {

constexpr std::string_view kCommand = "process";

struct Options {
  std::string in, out;
  std::string eq, systemEQ, headphone, correctionFile;
  std::optional<std::int64_t> volume;
  float balance = 0;
  bool mono = false, autoLevel = false, spikeGuard = false, stats = false, pretty = false;
  std::int64_t block = 512;
};

// Equaliser gains from a preset name or a list "g1,…,g10" of dB values (at most ten).
std::optional<std::vector<float>> equaliserGains(const std::string& text, std::string& why) {
  if (auto preset = EQ::preset(text)) return std::vector<float>(preset->begin(), preset->end());
  std::vector<float> gains;
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view word = text::trimmedSpaces(rest.substr(0, comma));
    const auto number = readNumber(word);
    if (!number || !std::isfinite(*number)) {
      why = "'" + text + "' is neither a preset (";
      for (std::size_t i = 0; i < EQ::presets.size(); ++i) why += (i ? ", " : "") + std::string(EQ::presets[i].name);
      why += ") nor a list of up to 10 gains in dB separated by commas";
      return std::nullopt;
    }
    gains.push_back(*number);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (gains.size() > static_cast<std::size_t>(EQ::bandCount)) {
    why = "'" + text + "' has " + std::to_string(gains.size()) + " gains; the equaliser has 10 bands";
    return std::nullopt;
  }
  return gains;
}

// The major format an output file name asks for, or 0 when its extension names none.
int majorFormatFor(const std::filesystem::path& path) {
  const std::string ext = text::lowercased(path.extension().string());
  struct Entry {
    std::string_view ext;
    int format;
  };
  static constexpr Entry kFormats[] = {
      {".wav", SF_FORMAT_WAV},   {".wave", SF_FORMAT_WAV}, {".flac", SF_FORMAT_FLAC}, {".ogg", SF_FORMAT_OGG},
      {".oga", SF_FORMAT_OGG},   {".opus", SF_FORMAT_OGG}, {".aif", SF_FORMAT_AIFF},  {".aiff", SF_FORMAT_AIFF},
      {".aifc", SF_FORMAT_AIFF}, {".au", SF_FORMAT_AU},    {".snd", SF_FORMAT_AU},    {".caf", SF_FORMAT_CAF},
      {".w64", SF_FORMAT_W64},   {".rf64", SF_FORMAT_RF64}, {".mp3", SF_FORMAT_MPEG},
  };
  for (const Entry& e : kFormats) {
    if (ext == e.ext) return e.format;
  }
  return 0;
}

// The output format: the input's, unless OUT's extension names another container; then the
// input's encoding when that container takes it, else the container's usual one.
std::optional<int> outputFormat(const SF_INFO& in, const std::filesystem::path& out, int channels) {
  const int major = majorFormatFor(out);
  const int inMajor = in.format & SF_FORMAT_TYPEMASK;
  const int inSub = in.format & SF_FORMAT_SUBMASK;
  if (major == 0 || major == inMajor) return in.format;
  std::vector<int> candidates{major | inSub};
  if (text::lowercased(out.extension().string()) == ".opus") candidates.insert(candidates.begin(), major | SF_FORMAT_OPUS);
  switch (major) {
    case SF_FORMAT_OGG: candidates.push_back(major | SF_FORMAT_VORBIS); break;
    case SF_FORMAT_MPEG: candidates.push_back(major | SF_FORMAT_MPEG_LAYER_III); break;
    case SF_FORMAT_FLAC:
      candidates.push_back(major | (inSub == SF_FORMAT_PCM_S8 || inSub == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8
                                    : inSub == SF_FORMAT_PCM_16                          ? SF_FORMAT_PCM_16
                                                                                         : SF_FORMAT_PCM_24));
      break;
    default: candidates.push_back(major | SF_FORMAT_PCM_16), candidates.push_back(major | SF_FORMAT_FLOAT);
  }
  for (int format : candidates) {
    SF_INFO probe{};
    probe.samplerate = in.samplerate;
    probe.channels = channels;
    probe.format = format;
    if (sf_format_check(&probe)) return format;
  }
  return std::nullopt;
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// A temporary file beside the output, removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& out) {
    const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + out.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ >= 0) {
      path_ = pattern;
      ::fchmod(fd_, 0644);
    }
  }
  ~TempFile() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  Progress(sf_count_t total, bool show) : total_(total), show_(show) {}
  void update(sf_count_t done) {
    if (!show_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "", percent);
    std::fflush(stderr);
  }
  void done() {
    if (show_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 40, ""), std::fflush(stderr);
  }

 private:
  sf_count_t total_;
  bool show_;
  int last_ = -1;
};

int run(const Options& o) {
  namespace fs = std::filesystem;
  const auto bad = [](const std::string& why) { return fail(kCommand, why, usage); };

  // Settings first, so that a mistyped option fails before any file is touched.
  Processor::Settings settings;
  if (o.volume) settings.gain = AppSettings::gain(*o.volume);
  if (!std::isfinite(o.balance)) return bad("--balance must be a number from -1 to 1");
  settings.balance = o.balance;
  settings.mono = o.mono;
  settings.autoLevel = o.autoLevel;
  settings.spikeGuard = o.spikeGuard;
  std::string why;
  std::optional<std::vector<float>> eq, systemEQ;
  if (!o.eq.empty() && !(eq = equaliserGains(o.eq, why))) return bad("--eq: " + why);
  if (!o.systemEQ.empty() && !(systemEQ = equaliserGains(o.systemEQ, why))) return bad("--system-eq: " + why);
  std::optional<HeadphoneCorrection> correction;
  if (!o.headphone.empty()) {
    correction = Headphones::correction(o.headphone);
    if (!correction) {
      std::string known;
      if (auto guess = Headphones::guess(o.headphone)) known = " (did you mean '" + std::string(*guess) + "'?)";
      return bad("--headphone: no built-in model is named '" + o.headphone + "'" + known);
    }
  }
  if (!o.correctionFile.empty()) {
    auto text = readInput(o.correctionFile);
    if (!text) return fail(kCommand, text.error());
    correction = HeadphoneCorrection::parse(fs::path(o.correctionFile).stem().string(), *text);
    if (!correction) return fail(kCommand, o.correctionFile + ": no usable filter line (e.g. 'Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 1')");
  }

  // Files.
  std::error_code ec;
  if (o.in == o.out || fs::equivalent(o.in, o.out, ec)) {
    return bad("OUT is the input file; write to another file (" + o.out + ")");
  }
  SF_INFO info{};
  Sndfile in(sf_open(o.in.c_str(), SFM_READ, &info));
  if (!in) return fail(kCommand, "cannot read " + o.in + ": " + sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > 2) {
    return fail(kCommand, o.in + " has " + std::to_string(info.channels) +
                              " channels; only mono and stereo files can be processed");
  }
  if (info.samplerate <= 0) return fail(kCommand, o.in + ": no sample rate");
  const auto format = outputFormat(info, o.out, info.channels);
  if (!format) return fail(kCommand, "cannot write " + o.out + ": its format does not take this audio", usage);
  SF_INFO outInfo{};
  outInfo.samplerate = info.samplerate;
  outInfo.channels = info.channels;
  outInfo.format = *format;
  TempFile temp(o.out);
  if (temp.fd() < 0) return fail(kCommand, "cannot write " + o.out + ": " + std::generic_category().message(errno));
  Sndfile out(sf_open_fd(temp.fd(), SFM_WRITE, &outInfo, SF_TRUE));
  if (!out) return fail(kCommand, "cannot write " + o.out + ": " + sf_strerror(nullptr));
  sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

  Processor processor(static_cast<double>(info.samplerate));
  processor.settings = settings;
  if (eq) processor.setEQ(*eq);
  if (systemEQ) processor.setSystemEQ(*systemEQ);
  if (correction) processor.setCorrection(correction);

  const auto block = static_cast<std::size_t>(o.block);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> interleaved(block * channels), left(block), right(block);
  sf_count_t frames = 0;
  float peakLeft = 0, peakRight = 0, reduction = 1;
  Progress progress(info.frames, ::isatty(STDERR_FILENO) && info.frames > 5 * static_cast<sf_count_t>(info.samplerate));
  while (true) {
    const sf_count_t n = sf_readf_float(in.get(), interleaved.data(), static_cast<sf_count_t>(block));
    if (n <= 0) break;
    const auto count = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = interleaved[i * channels];
      right[i] = interleaved[i * channels + channels - 1];  // a mono file feeds both channels
    }
    processor.process(left.data(), right.data(), n);
    for (std::size_t i = 0; i < count; ++i) {
      if (channels == 2) {
        interleaved[2 * i] = left[i], interleaved[2 * i + 1] = right[i];
      } else {
        interleaved[i] = (left[i] + right[i]) * 0.5f;
      }
    }
    if (sf_writef_float(out.get(), interleaved.data(), n) != n) {
      return fail(kCommand, "cannot write " + o.out + ": " + sf_strerror(out.get()));
    }
    frames += n;
    peakLeft = std::max(peakLeft, processor.peakLeft());
    peakRight = std::max(peakRight, processor.peakRight());
    reduction = std::min(reduction, processor.reduction());
    progress.update(frames);
  }
  progress.done();
  if (sf_error(in.get()) != SF_ERR_NO_ERROR) {
    return fail(kCommand, "cannot read " + o.in + ": " + sf_strerror(in.get()));
  }
  sf_write_sync(out.get());
  // Closing flushes the last blocks and the header; any failure there still leaves no OUT.
  if (const int err = sf_close(out.release()); err != 0) {
    return fail(kCommand, "cannot write " + o.out + ": " + sf_error_number(err));
  }
  fs::rename(temp.path(), o.out, ec);
  if (ec) return fail(kCommand, "cannot write " + o.out + ": " + ec.message());
  temp.keep();

  if (o.stats) {
    json::Value v;
    v["frames"] = frames;
    v["sampleRate"] = info.samplerate;
    v["peakLeft"] = json::shortestDouble(peakLeft);
    v["peakRight"] = json::shortestDouble(peakRight);
    v["reduction"] = json::shortestDouble(reduction);
    printJSON(v, o.pretty);
  }
  return success;
}

}  // namespace

void addProcessCommands(CLI::App& app, Context& context) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("process", "Run the stream processor over an audio file");
  cmd->add_option("IN", o->in, "Input audio file (WAV, FLAC, Ogg, AIFF and the other formats libsndfile reads)")
      ->required();
  cmd->add_option("OUT", o->out, "Output audio file; its extension may ask for another format")->required();
  cmd->add_option("--eq", o->eq, "Stream equaliser: a preset name (e.g. 'Bass boost') or g1,…,g10 in dB");
  cmd->add_option("--system-eq", o->systemEQ, "System equaliser: a preset name or g1,…,g10 in dB");
  auto* headphone = cmd->add_option("--headphone", o->headphone, "Headphone correction of a built-in model");
  cmd->add_option("--correction", o->correctionFile, "Headphone correction from a parametric-equaliser text file")
      ->excludes(headphone);
  cmd->add_option("--volume", o->volume, "Volume in percent, 0 to 200 (100 is unity; gain = (percent/100)²)");
  cmd->add_option("--balance", o->balance, "Balance from -1 (left) to 1 (right)");
  cmd->add_flag("--mono", o->mono, "Fold both channels to their average");
  cmd->add_flag("--auto-level", o->autoLevel, "Automatic level control");
  cmd->add_flag("--spike-guard", o->spikeGuard, "Limiter ceiling follows the long-term level");
  cmd->add_option("--block", o->block, "Frames per buffer (default 512)")->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 20));
  cmd->add_flag("--stats", o->stats, "Print {frames, sampleRate, peakLeft, peakRight, reduction} as JSON");
  cmd->add_flag("--pretty", o->pretty, "Indent the JSON of --stats");
  cmd->footer(
      "A mono file is processed as two equal channels and written mono (the average of both).\n"
      "The output keeps the input's format and encoding unless OUT's extension (.wav, .flac, .ogg,\n"
      ".opus, .aiff, .au, .caf, .w64, .rf64, .mp3) asks for another. OUT is written beside itself\n"
      "and renamed into place when complete; on any failure no OUT is left. --stats reports the\n"
      "largest peaks and the smallest limiter gain over the whole file.");
  cmd->callback([o, &context] { context.status = run(*o); });
}

}  // namespace quorel::cli
