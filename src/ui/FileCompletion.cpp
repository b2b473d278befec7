/*
 * Completes a typed path by listing its directory, keeping the names that begin with the part
 * after the last '/', and extending the text as far as those names agree.
 */
#include "ui/FileCompletion.h"

#include "platform/DirectoryListing.h"

namespace melvanor::ui {

Completion complete_file_name(std::string_view text) {
  Completion result;
  result.text = std::string(text);
  const size_t slash = text.rfind('/');
  // "songs/ab" splits into "songs/" and "ab". Without a slash this stays empty although "." is
  // listed, so the result gains no "./".
  const std::string directory = slash == std::string_view::npos ? "" : std::string(text.substr(0, slash + 1));
  const std::string_view prefix = slash == std::string_view::npos ? text : text.substr(slash + 1);
  const bool show_hidden = !prefix.empty() && prefix[0] == '.';

  std::vector<platform::NamedEntry> matches;
  for (platform::NamedEntry& e : platform::list_all_entries(directory.empty() ? "." : directory.c_str())) {
    if (e.name[0] == '.' && !show_hidden) continue;
    if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
    matches.push_back(std::move(e));
  }
  if (matches.empty()) return result;

  // Starts at the first name's full length and can only shrink: "intro.mid" and "intra.mid" leave
  // 4, "intr".
  size_t common = matches[0].name.size();
  for (const platform::NamedEntry& e : matches) {
    size_t n = 0;
    while (n < common && n < e.name.size() && e.name[n] == matches[0].name[n]) ++n;
    common = n;
  }
  result.text = directory + matches[0].name.substr(0, common);
  if (matches.size() == 1 && matches[0].is_directory) result.text += '/';
  for (const platform::NamedEntry& e : matches) result.candidates.push_back(e.name + (e.is_directory ? "/" : ""));
  return result;
}

}  // namespace melvanor::ui
