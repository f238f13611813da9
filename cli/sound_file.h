// The sound files of `quorel process` on libsndfile: the input opened for reading, the output
// opened in the format OUT asks for (written beside OUT and renamed into place when complete),
// and the planar frames read and written in between. Uncompressed PCM and float files are
// converted straight between their bytes and the two planar buffers (PCM::decode, PCM::encode);
// other formats go through libsndfile's interleaved floats.
//
//   SoundFiles files{.in = "in.wav", .out = "out.flac"};
//   auto in = openInput(files);                          // 44.1 kHz stereo WAV, 16 bit
//   auto out = openOutput(files, in->info, 44100);       // FLAC, 16 bit: OUT's extension asks for it
//   readFrames(files, *in, bytes, floats, left, right, 4096)          // -> 4096 (fewer at the end)
//   writeFrames(files, *out, bytes, floats, left, right, 4096)        // -> samples clipped, e.g. 0
//   commitOutput(files, *out)                            // out.flac appears, complete
//   openInput({.in = "x.wav", .out = "x.wav"}).error()
//       // -> {"OUT is the input file; write to another file (x.wav)", usage}
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/pcm.h"
#include "core/fs/atomic_file.h"

namespace quorel::cli {

// The files of one run: IN and OUT as given ("-" for standard input and output) and the output
// container asked for ("" for OUT's extension, or the input's container).
struct SoundFiles {
  std::string in, out;
  std::string format;

  // The container names `format` takes: wav, flac, ogg, opus, aiff, au, caf, w64, rf64, mp3 and
  // their other extensions.
  static std::vector<std::string> containerNames();
};

// Why a file could not be opened, read or written: the message, and the exit status (`usage`
// when the command line asks for what cannot be done, `noResult` when a file fails).
struct SoundFileError {
  std::string message;
  int status = 0;
};

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// The input file, open, with its format and, for uncompressed samples, their byte layout.
struct Input {
  Sndfile file;
  SF_INFO info{};
  std::optional<PCM::Layout> raw;
};

// The output: a temporary file beside OUT (or standard output), open for writing in OUT's format.
struct Output {
  std::optional<fs::AtomicFile> file;
  Sndfile sound;
  SF_INFO info{};
  std::optional<PCM::Layout> raw;
};

// Opens IN: a mono or stereo file of a format libsndfile reads. Refuses OUT naming IN (usage)
// and a terminal as standard input.
[[nodiscard]] std::expected<Input, SoundFileError> openInput(const SoundFiles& files);

// Opens the output for `in`'s channels at `rate`: the input's format, unless --format or OUT's
// extension asks for another container; then the input's encoding when that container takes it,
// else the container's usual one. A format that cannot hold the audio, a terminal as standard
// output, or a container that must seek written to a pipe: usage, with a hint.
[[nodiscard]] std::expected<Output, SoundFileError> openOutput(const SoundFiles& files, const SF_INFO& in, int rate);

// Reads up to `frames` frames into the planar buffers (a mono file feeds both); fewer only at the
// end of the input. `bytes` and `interleaved` are scratch space, grown as needed.
[[nodiscard]] std::expected<std::size_t, SoundFileError> readFrames(const SoundFiles& files, Input& in,
                                                                    std::vector<std::byte>& bytes,
                                                                    std::vector<float>& interleaved, float* left,
                                                                    float* right, std::size_t frames);

// Writes `frames` processed frames (a mono file gets the average of both channels) and returns
// how many samples were beyond full scale (clipped). Scratch space as for readFrames.
[[nodiscard]] std::expected<std::size_t, SoundFileError> writeFrames(const SoundFiles& files, Output& out,
                                                                     std::vector<std::byte>& bytes,
                                                                     std::vector<float>& interleaved,
                                                                     const float* left, const float* right,
                                                                     std::size_t frames);

// Closes the output; a file is then flushed to disk and renamed into place as OUT. On any failure
// no OUT is left.
[[nodiscard]] std::expected<void, SoundFileError> commitOutput(const SoundFiles& files, Output& out);

}  // namespace quorel::cli
