#pragma once
// The songs of a batch: gathered from the command line and list files, sorted and
// made unique (so every machine sees the same order), named below the output folder,
// and split into shares.
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace melvanor::batch {

struct SongJob {
  std::string song;      // as given
  std::string relative;  // the output's name below the output folder
  std::string output;    // the output folder joined with `relative`
  std::string problem;   // non-empty: the song fails without being rendered
};

// The entries of a list: one a line (a carriage return before the line break is
// dropped) or, with `separator` '\0', NUL-terminated; empty entries are skipped.
std::vector<std::string> read_song_list(std::istream& in, char separator);

// Sorted by bytes, each name once.
std::vector<std::string> sorted_unique(std::vector<std::string> songs);

// The deepest folder that holds every song (paths made absolute and normal, no
// links followed); empty for no songs.
std::string common_folder(const std::vector<std::string>& songs);

// Names each song's output: its path below `root` (default: common_folder) with the
// extension replaced. A song outside the root, or one whose output name an earlier
// song already has, gets a problem instead.
std::vector<SongJob> name_outputs(const std::vector<std::string>& sorted_songs, const std::optional<std::string>& root,
                                  const std::string& out_dir, const std::string& extension);

// Share `index` of `count`: every count-th job from the index-th on, so songs of one
// folder spread over all shares.
std::vector<SongJob> take_shard(const std::vector<SongJob>& jobs, int index, int count);

}  // namespace melvanor::batch
