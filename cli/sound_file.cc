/*
 * Reads and writes audio files through libsndfile, with planar float buffers on the caller's side.
 * Opening a file decides whether its samples can travel as raw bytes, converted by PCM, or must go
 * through libsndfile's own float conversion; readFrames and writeFrames follow that choice for the
 * whole run. The output format is settled from the input's format, the wanted container and the
 * rate before an output file is created. commitOutput has to come last, since only it closes the
 * sound file and puts the result in place.
 */
#include "cli/sound_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <span>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "cli/common.h"
#include "core/text/text.h"

namespace quorel::cli {

namespace {

// The two helpers differ in the exit status they attach: this one is for requests that cannot be
// met as given, the next for files that fail.
SoundFileError usageError(std::string why) { return {std::move(why), usage}; }
SoundFileError fileError(std::string why) { return {std::move(why), noResult}; }

// The containers OUT may ask for, by extension or --format.
struct Container {
  // Several names may share one major format. "ogg" and "opus" both map to SF_FORMAT_OGG, so code
  // that needs to tell them apart compares the name and not the number.
  std::string_view name;
  int major;
};
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC}, {"ogg", SF_FORMAT_OGG},
    {"oga", SF_FORMAT_OGG},   {"opus", SF_FORMAT_OGG}, {"aif", SF_FORMAT_AIFF},  {"aiff", SF_FORMAT_AIFF},
    {"aifc", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},    {"snd", SF_FORMAT_AU},    {"caf", SF_FORMAT_CAF},
    {"w64", SF_FORMAT_W64},   {"rf64", SF_FORMAT_RF64}, {"mp3", SF_FORMAT_MPEG},
};

// The container OUT asks for: --format, else OUT's extension when it names one; nothing keeps
// the input's.
std::optional<Container> wantedContainer(const SoundFiles& o) {
  // Only the extension is lower-cased, so "song.WAV" gives ".WAV", then ".wav", and "wav" once the
  // dot is gone. An extension that is not in the table, or none, yields nothing and the input's
  // container is kept.
  std::string name = o.format;
  if (name.empty() && o.out != "-") {
    name = text::lowercased(std::filesystem::path(o.out).extension().string());
    if (!name.empty()) name.erase(0, 1);
  }
  for (const Container& c : kContainers)
    if (c.name == name) return c;
  return std::nullopt;
}

// libsndfile's name of a container or an encoding ("WAV (Microsoft)", "Signed 16 bit PCM").
std::string formatName(int format, bool major) {
  // A format number combines container, encoding and byte order; the mask keeps just the part
  // whose name is wanted.
  SF_FORMAT_INFO info{};
  info.format = format & (major ? SF_FORMAT_TYPEMASK : SF_FORMAT_SUBMASK);
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
    return "this format";
  return info.name;
}

// libsndfile's last message in the tool's words: no "Error : " or "System error : " prefix,
// no final full stop, a lower-case start unless it is an abbreviation.
std::string soundFileError(SNDFILE* file) {
  // These three codes get wording of their own. With a null file libsndfile reports the error of
  // the last failed open, which is how the open functions use this.
  switch (sf_error(file)) {
    case SF_ERR_UNRECOGNISED_FORMAT: return "not an audio file of a format this tool reads";
    case SF_ERR_MALFORMED_FILE: return "the audio file is malformed";
    case SF_ERR_UNSUPPORTED_ENCODING: return "its audio encoding is not supported";
    default: break;
  }
  std::string text = sf_strerror(file);
  constexpr std::string_view system = "System error : ";
  const bool fromSystem = text.starts_with(system);  // strerror's text, kept as it is elsewhere
  for (std::string_view prefix : {system, std::string_view("Error : "), std::string_view("Error: ")})
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  // Looks at two letters to spare abbreviations: "File is short" becomes "file is short", while
  // "RIFF error" stays as it is because its second letter is a capital too.
  if (!fromSystem && text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text.empty() ? "unknown error" : text;
}

// Tells whether libsndfile can write this combination of format, rate and channel count.
// outputFormat uses it both to choose a format and to find a rate worth suggesting.
bool formatTakes(int format, int rate, int channels) {
  // libsndfile's check passes Opus and MP3 at any rate, but their encoders take only these.
  static constexpr int opus[] = {8000, 12000, 16000, 24000, 48000};
  static constexpr int mpeg[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const auto takes = [rate](std::span<const int> rates) { return std::find(rates.begin(), rates.end(), rate) != rates.end(); };
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && !takes(opus)) return false;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !takes(mpeg)) return false;
  SF_INFO probe{};
  probe.samplerate = rate;
  probe.channels = channels;
  probe.format = format;
  return sf_format_check(&probe) == SF_TRUE;
}

// The output format: the input's, unless OUT asks for another container; then the input's
// encoding when that container takes it, else the container's usual one. The error explains.
std::expected<int, std::string> outputFormat(const SoundFiles& o, const SF_INFO& in, int rate) {
  // Collects candidates in order of preference and returns the first that can be written. A 16-bit
  // WAV going to "out.flac" first tries FLAC with the input's 16-bit encoding; an MP3 going to
  // "out.wav" has no plain encoding to carry over and gets 16-bit PCM.
  const auto container = wantedContainer(o);
  const int inMajor = in.format & SF_FORMAT_TYPEMASK;
  const int inSub = in.format & SF_FORMAT_SUBMASK;
  const int major = container ? container->major : inMajor;
  std::vector<int> candidates;
  // Opus has to be asked for by name, because its container number alone would lead to Vorbis.
  if (container && container->name == "opus") candidates.push_back(major | SF_FORMAT_OPUS);
  // Uses the input's complete format number, which also preserves its byte-order bits. Those are
  // lost in the candidates put together from a container and an encoding.
  if (major == inMajor && !(container && container->name == "opus")) candidates.push_back(in.format);
  // The input's encoding moves to another container only when it is plain samples: libsndfile's
  // check lets MP3 into WAV, for example, but then cannot write it.
  switch (inSub) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: candidates.push_back(major | inSub); break;
    default: break;
  }
  switch (major) {
    case SF_FORMAT_OGG:
      if (!container || container->name != "opus") candidates.push_back(major | SF_FORMAT_VORBIS);
      break;
    case SF_FORMAT_MPEG: candidates.push_back(major | SF_FORMAT_MPEG_LAYER_III); break;
    case SF_FORMAT_FLAC:
      // Keeps the width of 8-bit and 16-bit input; unsigned 8-bit becomes signed at the same
      // width. Everything else, including float, is stored as 24-bit.
      candidates.push_back(major | (inSub == SF_FORMAT_PCM_S8 || inSub == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8
                                    : inSub == SF_FORMAT_PCM_16                          ? SF_FORMAT_PCM_16
                                                                                         : SF_FORMAT_PCM_24));
      break;
    // 16-bit PCM is tried before float, so float serves only for containers that refuse the
    // former.
    default: candidates.push_back(major | SF_FORMAT_PCM_16), candidates.push_back(major | SF_FORMAT_FLOAT);
  }
  for (int format : candidates)
    if (formatTakes(format, rate, in.channels)) return format;

  // There is at least one candidate here: each branch of the switch above adds one, except Ogg
  // when Opus was requested, and that was added at the start.
  std::string why = formatName(candidates.front(), true);
  if (container && container->name == "opus") why = "Opus";
  why += " cannot hold this audio (" + std::to_string(rate) + " Hz, " + std::to_string(in.channels) +
         (in.channels == 1 ? " channel" : " channels") + ")";
  // Suggests another rate only if it would really help. Stereo Opus at 44100 Hz fails, 48000 is
  // tried first and accepted, and the message ends in "; add --rate 48000". When the channel count
  // is the obstacle, no hint is added.
  for (int usual : {48000, 44100}) {
    if (usual == rate) continue;
    if (std::any_of(candidates.begin(), candidates.end(), [&](int f) { return formatTakes(f, usual, in.channels); })) {
      why += "; add --rate " + std::to_string(usual);
      break;
    }
  }
  return std::unexpected(why);
}

// The byte layout of a file whose samples can be read or written as raw bytes, or nothing.
std::optional<PCM::Layout> rawLayout(SNDFILE* file, const SF_INFO& info) {
  // Only containers that hold uncompressed samples in a plain sequence qualify. Returning nothing
  // is no error: the file then takes the float path.
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_W64: case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF: case SF_FORMAT_CAF: case SF_FORMAT_AU: break;
    default: return std::nullopt;
  }
  PCM::Layout layout;
  // 8-bit and compressed encodings have no entry here, so they are left to libsndfile as well.
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: layout.encoding = PCM::Encoding::s16; break;
    case SF_FORMAT_PCM_24: layout.encoding = PCM::Encoding::s24; break;
    case SF_FORMAT_PCM_32: layout.encoding = PCM::Encoding::s32; break;
    case SF_FORMAT_FLOAT: layout.encoding = PCM::Encoding::f32; break;
    case SF_FORMAT_DOUBLE: layout.encoding = PCM::Encoding::f64; break;
    default: return std::nullopt;
  }
  // libsndfile says only whether the bytes differ from the machine's order, so the file's order
  // has to be derived. On a little-endian machine a file that needs swapping gives true != true,
  // which is false, hence big-endian.
  const bool swapped = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
  const bool nativeLittle = std::endian::native == std::endian::little;
  layout.order = nativeLittle != swapped ? PCM::ByteOrder::little : PCM::ByteOrder::big;
  layout.channels = info.channels;
  return layout;
}

std::string outputName(const SoundFiles& o) { return o.out == "-" ? "standard output" : o.out; }

// Unlisted containers count as needing to seek, so a newly added one is refused for pipes until it
// is listed here.
bool needsSeeking(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AU: case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG: return false;
    default: return true;
  }
}

}  // namespace

std::vector<std::string> SoundFiles::containerNames() {
  std::vector<std::string> names;
  for (const Container& c : kContainers) names.emplace_back(c.name);
  return names;
}

std::expected<Input, SoundFileError> openInput(const SoundFiles& o) {
  std::error_code ec;
  // equivalent() catches one file reached by two paths, such as through a link. When OUT does not
  // exist yet it reports an error through `ec` and returns false, so a new file passes.
  if (o.in != "-" && o.out != "-" && (o.in == o.out || std::filesystem::equivalent(o.in, o.out, ec))) {
    return std::unexpected(usageError("OUT is the input file; write to another file (" + o.out + ")"));
  }
  Input in;
  // libsndfile reads some containers only from files it can seek in.
  const bool pipe = o.in == "-" && ::lseek(STDIN_FILENO, 0, SEEK_CUR) < 0;
  const std::string pipeHint =
      "; from a pipe only WAV, AIFF, AU, W64, Ogg and MP3 can be read: give the file's path or redirect it with <";
  if (o.in == "-") {
    if (::isatty(STDIN_FILENO)) {
      return std::unexpected(usageError("IN is -, but standard input is a terminal; pipe the audio in or name a file"));
    }
    // libsndfile is told to close its descriptor, so it gets a duplicate and the process's own
    // standard input stays open.
    in.file.reset(sf_open_fd(::dup(STDIN_FILENO), SFM_READ, &in.info, SF_TRUE));
  } else {
    in.file.reset(sf_open(o.in.c_str(), SFM_READ, &in.info));
  }
  // No handle exists after a failed open, so the message is fetched with a null file.
  if (!in.file) {
    return std::unexpected(fileError("cannot read " + inputName(o.in) + ": " + soundFileError(nullptr) +
                                              (pipe ? pipeHint : "")));
  }
  if (pipe && (in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF) {  // it would read no frames
    return std::unexpected(fileError("cannot read standard input: CAF" + pipeHint));
  }
  // Everything after this works with a left and a right buffer, so more channels could not be
  // carried through.
  if (in.info.channels < 1 || in.info.channels > 2) {
    return std::unexpected(fileError(inputName(o.in) + " has " + std::to_string(in.info.channels) +
                                              " channels; only mono and stereo files can be processed"));
  }
  if (in.info.samplerate <= 0) return std::unexpected(fileError(inputName(o.in) + ": no sample rate"));
  in.raw = rawLayout(in.file.get(), in.info);
  return in;
}


// Checks the request before touching the destination: an impossible format, a terminal or an
// unsuitable pipe is refused before any file is created.
std::expected<Output, SoundFileError> openOutput(const SoundFiles& o, const SF_INFO& in, int rate) {
  const auto format = outputFormat(o, in, rate);
  if (!format) return std::unexpected(usageError("cannot write " + outputName(o) + ": " + format.error()));
  Output out;
  out.info.samplerate = rate;
  out.info.channels = in.channels;
  out.info.format = *format;
  int fd = -1;
  if (o.out == "-") {
    if (::isatty(STDOUT_FILENO)) {
      return std::unexpected(usageError("OUT is -, but standard output is a terminal; redirect it or name a file"));
    }
    // The seek test applies to the actual descriptor, so WAV to standard output works when it is
    // redirected to a file and is refused when it is piped.
    if (::lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0 && needsSeeking(*format)) {
      return std::unexpected(usageError("cannot write " + formatName(*format, true) +
                                        " to a pipe (its header is completed last); use --format flac, ogg or au, "
                                        "or redirect standard output to a file"));
    }
    fd = ::dup(STDOUT_FILENO);
  } else {
    // Samples go to the temporary file managed by AtomicFile; nothing appears under OUT's name
    // until commitOutput.
    auto file = fs::AtomicFile::create(o.out);
    if (!file) return std::unexpected(fileError("cannot write " + o.out + ": " + file.error().message()));
    fd = ::dup(file->fd());  // libsndfile closes its own descriptor, also when it fails to open
    out.file = std::move(*file);
  }
  out.sound.reset(sf_open_fd(fd, SFM_WRITE, &out.info, SF_TRUE));
  if (!out.sound) return std::unexpected(fileError("cannot write " + outputName(o) + ": " + soundFileError(nullptr)));
  // Needs the open handle, because the byte order is asked of libsndfile. On the float path
  // libsndfile is told to clip, since otherwise samples beyond full scale could wrap around when
  // converted to integers.
  out.raw = rawLayout(out.sound.get(), out.info);
  // Raw writes bypass libsndfile's peak tracking, so its PEAK chunk would be wrong: leave it out.
  if (out.raw) sf_command(out.sound.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  else sf_command(out.sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return out;
}

// Reads up to `frames` frames into the planar buffers; fewer only at the end of the input.
std::expected<std::size_t, SoundFileError> readFrames(const SoundFiles& o, Input& in, std::vector<std::byte>& bytes,
                                           std::vector<float>& interleaved, float* left, float* right,
                                           std::size_t frames) {
  // The buffers must have room for `frames` samples each, even for mono, because both channels are
  // filled either way.
  const auto channels = static_cast<std::size_t>(in.info.channels);
  std::size_t got = 0;
  if (in.raw) {
    const std::size_t frameBytes = in.raw->bytesPerFrame();
    bytes.resize(frames * frameBytes);
    std::size_t have = 0;
    // A read may return less than was asked, for example from a pipe, so it is repeated until the
    // buffer is full or nothing more comes.
    while (have < bytes.size()) {
      const sf_count_t n = sf_read_raw(in.file.get(), bytes.data() + have, static_cast<sf_count_t>(bytes.size() - have));
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    // An incomplete frame at the end is dropped: 10 bytes of 4-byte frames give 2 frames.
    got = have / frameBytes;
    PCM::decode(*in.raw, bytes.data(), got, left, right);
  } else {
    interleaved.resize(frames * channels);
    while (got < frames) {
      const sf_count_t n = sf_readf_float(in.file.get(), interleaved.data() + got * channels,
                                          static_cast<sf_count_t>(frames - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < got; ++i) {
      left[i] = interleaved[i * channels];
      right[i] = interleaved[i * channels + channels - 1];  // a mono file feeds both channels
    }
  }
  // A short count alone may simply be the end of the input; libsndfile's error state separates
  // that from a failed read.
  if (got < frames && sf_error(in.file.get()) != SF_ERR_NO_ERROR) {
    return std::unexpected(fileError("cannot read " + inputName(o.in) + ": " + soundFileError(in.file.get())));
  }
  return got;
}

// Writes `frames` processed frames; a mono file gets the average of both channels.
std::expected<std::size_t, SoundFileError> writeFrames(const SoundFiles& o, Output& out, std::vector<std::byte>& bytes,
                                                       std::vector<float>& interleaved, const float* left,
                                                       const float* right, std::size_t frames) {
  // The caller gets the number of samples beyond full scale in this call and adds up the total
  // itself.
  std::size_t clipped = 0;
  const auto channels = static_cast<std::size_t>(out.info.channels);
  bool written = false;
  if (out.raw) {
    bytes.resize(frames * out.raw->bytesPerFrame());
    clipped += PCM::encode(*out.raw, left, right, frames, bytes.data());
    written = sf_write_raw(out.sound.get(), bytes.data(), static_cast<sf_count_t>(bytes.size())) ==
              static_cast<sf_count_t>(bytes.size());
  } else {
    interleaved.resize(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
      if (channels == 2) {
        interleaved[2 * i] = left[i], interleaved[2 * i + 1] = right[i];
        // Written as a negated comparison so that NaN, which fails every comparison, is counted
        // too. Exactly 1.0 is not counted.
        clipped += !(std::fabs(left[i]) <= 1.0f) + !(std::fabs(right[i]) <= 1.0f);
      } else {
        // Clipping is judged after averaging: 1.2 and 0.6 become 0.9, which does not count.
        interleaved[i] = (left[i] + right[i]) * 0.5f;
        clipped += !(std::fabs(interleaved[i]) <= 1.0f);
      }
    }
    // A partial write is treated as a failure, just as on the raw path.
    written = sf_writef_float(out.sound.get(), interleaved.data(), static_cast<sf_count_t>(frames)) ==
              static_cast<sf_count_t>(frames);
  }
  if (!written) return std::unexpected(fileError("cannot write " + outputName(o) + ": " + soundFileError(out.sound.get())));
  return clipped;
}

// Closes the output; a file is then flushed to disk and renamed into place as OUT.
std::expected<void, SoundFileError> commitOutput(const SoundFiles& o, Output& out) {
  // Closing writes the last header fields; any failure there still leaves no OUT.
  if (const int err = sf_close(out.sound.release()); err != 0) {
    // The handle was released and is gone after closing, even when that failed, so the message
    // comes from the error number and the owner does not close it a second time.
    return std::unexpected(fileError(std::string("cannot write ") + outputName(o) + ": " + sf_error_number(err)));
  }
  // Standard output has no file to rename. For a real one the commit has to follow the close, or
  // the renamed file could lack its final header.
  if (out.file) {
    if (auto committed = out.file->commit(); !committed) {
      return std::unexpected(fileError("cannot write " + o.out + ": " + committed.error().message()));
    }
  }
  return {};
}

}  // namespace quorel::cli
