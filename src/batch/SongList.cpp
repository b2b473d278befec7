/*
 * Prepares the work list of a batch, from raw names to jobs with output paths. Names are read,
 * sorted and made unique, then name_outputs() maps each to a path below the output folder, and
 * take_shard() picks a share of the result. Paths are compared purely as text after being made
 * absolute. A song that cannot be named stays in the list with its problem set, so positions, and
 * with them the shares, do not shift.
 */
#include "batch/SongList.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace melvanor::batch {

namespace fs = std::filesystem;

namespace {

fs::path normal_absolute(const std::string& name) {
  std::error_code ignored;
  fs::path p = fs::absolute(fs::path(name), ignored);
  return p.lexically_normal();
}

// The path's folder with a trailing separator dropped ("/a/b/" -> "/a/b").
fs::path folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path("/") : folder;
}

}  // namespace

std::vector<std::string> read_song_list(std::istream& in, char separator) {
  std::vector<std::string> songs;
  std::string entry;
  while (std::getline(in, entry, separator)) {
    // Only line-based lists lose the carriage return; in a NUL-separated one it can be part of the
    // name.
    if (separator == '\n' && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) songs.push_back(std::move(entry));
  }
  return songs;
}

std::vector<std::string> sorted_unique(std::vector<std::string> songs) {
  std::sort(songs.begin(), songs.end());
  // std::unique drops only neighbouring duplicates, so it depends on the sort above.
  songs.erase(std::unique(songs.begin(), songs.end()), songs.end());
  return songs;
}

std::string common_folder(const std::vector<std::string>& songs) {
  if (songs.empty()) return {};
  fs::path common = folder_of(normal_absolute(songs.front()));
  for (const std::string& song : songs) {
    const fs::path folder = folder_of(normal_absolute(song));
    fs::path shared;
    // Compares whole path components, not characters: /m/ab and /m/abc share /m, not /m/ab.
    for (auto a = common.begin(), b = folder.begin(); a != common.end() && b != folder.end() && *a == *b; ++a, ++b) {
      shared /= *a;
    }
    common = shared;
  }
  return common.empty() ? "/" : common.string();
}

std::vector<SongJob> name_outputs(const std::vector<std::string>& sorted_songs, const std::optional<std::string>& root,
                                  const std::string& out_dir, const std::string& extension) {
  fs::path base = normal_absolute(root ? *root : common_folder(sorted_songs));
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "/m/" -> "/m"
  std::map<std::string, const std::string*> taken;
  std::vector<SongJob> jobs;
  jobs.reserve(sorted_songs.size());
  for (const std::string& song : sorted_songs) {
    SongJob job;
    job.song = song;
    fs::path relative = normal_absolute(song).lexically_relative(base);
    // A first component of ".." means the song lies outside the base, and "." that it is the base
    // itself.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == "." || !relative.has_filename()) {
      job.problem = "not below the root folder " + base.string();
    } else {
      relative.replace_extension(extension);
      job.relative = relative.string();
      job.output = out_dir + (out_dir.ends_with('/') ? "" : "/") + job.relative;
      // The first song keeps the name and later ones get the problem: a.mid and a.kar in one
      // folder both map to a.wav. The stored pointers stay valid because sorted_songs is not
      // changed here.
      auto [at, fresh] = taken.emplace(job.relative, &song);
      if (!fresh) job.problem = "its output " + job.relative + " is also the output of " + *at->second;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::vector<SongJob> take_shard(const std::vector<SongJob>& jobs, int index, int count) {
  std::vector<SongJob> share;
  if (count < 1 || index < 0 || index >= count) return share;
  // With 7 jobs, share 1 of 3 takes jobs 1 and 4; the index counts from 0.
  for (size_t i = static_cast<size_t>(index); i < jobs.size(); i += static_cast<size_t>(count)) share.push_back(jobs[i]);
  return share;
}

}  // namespace melvanor::batch
