// Running the one outside decoder a call needs (Info-ZIP unzip, nomarch or
// unar): without a shell, in a private folder, standard input from
// /dev/null, what it says captured, and no file it writes allowed to grow
// past the largest size the archive declares.
#ifndef TROVEX_ARCHIVERS_DECODER_H_
#define TROVEX_ARCHIVERS_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archivers/problem.h"

namespace archiver {

struct DecoderRun {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string output;  // standard output and error, the first 64 KiB
};

// The path of `tool` in the folders of PATH that are given from the root,
// or "" when it is not there.
std::string FindTool(const std::string& tool);

// Runs `argv` (argv[0] a path) in the folder `cwd_fd`. False only when it
// could not be started or waited for; its outcome is in `run`.
bool RunDecoder(const std::vector<std::string>& argv, int cwd_fd, std::uint64_t max_file_size,
                DecoderRun* run, Problem* p);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_DECODER_H_
