/*
 * Keeps the registered SoundFonts in two structures: a linked list that owns the records and a map
 * that finds the live ones by name. Registering creates a record or updates the one with the same
 * name and makes it current; exclusion and order rules then go to the current record, so a
 * registration must come first. Removal empties a record but leaves it in the list until
 * free_soundfonts deletes it, and the same name registered later gets a fresh record.
 */
#include "instruments/SoundFontList.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>

#include "common/Memory.h"
#include "instruments/SoundFontBank.h"

namespace melvanor::instruments {

namespace {

SoundFontFile* g_soundfonts = nullptr;  // newest first
SoundFontFile* g_current = nullptr;
// The entries not removed, by file name: a configuration may name tens of thousands.
std::unordered_map<std::string, SoundFontFile*> g_by_name;

SoundFontFile* find_soundfont(const char* name) {
  const auto found = g_by_name.find(name);
  return found != g_by_name.end() ? found->second : nullptr;
}

template <typename Rule>
bool rule_matches(const Rule& r, int32_t bank, int32_t preset, int32_t key) {
  // A rule's preset or key of -1 matches every value, but the bank must be equal: bank 0, preset
  // -1, key -1 covers the whole of bank 0.
  return r.bank == bank && (r.preset == -1 || r.preset == preset) && (r.key == -1 || r.key == key);
}

}  // namespace

SoundFontFile* first_soundfont() { return g_soundfonts; }

void remove_soundfont(SoundFontFile& sf) {
  if (sf.stream) io::file_close(sf.stream);
  common::pool_free(sf.pool);
  // The map is searched by the text of the name, so this must come before the string is freed.
  g_by_name.erase(sf.fileName);
  common::guarded_free(sf.fileName);
  sf.fileName = nullptr;
  std::fill(std::begin(sf.index), std::end(sf.index), nullptr);
  sf.presetCount = 0;
  sf.presetNames = nullptr;
  // The rules were allocated from the pool freed above, so these pointers would dangle if kept.
  sf.excludes = nullptr;
  sf.orders = nullptr;
  if (g_current == &sf) g_current = nullptr;
}

bool excluded(const SoundFontFile& sf, int32_t bank, int32_t preset, int32_t key) {
  for (const SFExcludeRule* r = sf.excludes; r; r = r->next) {
    if (rule_matches(*r, bank, preset, key)) return true;
  }
  return false;
}

int32_t order_of(const SoundFontFile& sf, int32_t bank, int32_t preset, int32_t key) {
  for (const SFOrderRule* r = sf.orders; r; r = r->next) {
    if (rule_matches(*r, bank, preset, key)) return r->order;
  }
  return sf.order;
}

void register_soundfont(const char* file_name, int32_t order, int32_t cutoff, int32_t reso, int32_t amp) {
  if (file_name == nullptr) return;
  SoundFontFile* sf = find_soundfont(file_name);
  if (sf == nullptr) {
    // The name is not taken from the pool, which stays empty until the font is indexed
    // or given rules.
    sf = new SoundFontFile;
    sf->fileName = common::guarded_strdup(file_name);
    sf->next = g_soundfonts;
    g_soundfonts = sf;
    g_by_name.emplace(sf->fileName, sf);
  }
  // A negative argument leaves the setting as it was, so registering a known name again can change
  // one setting alone.
  if (order >= 0) sf->order = static_cast<uint8_t>(order);
  if (cutoff >= 0) sf->cutoffSwitch = cutoff != 0;
  if (reso >= 0) sf->resonanceSwitch = reso != 0;
  // The argument is a percentage: 150 gives a factor of 1.5.
  if (amp != -1) sf->amplification = amp * 0.01;
  g_current = sf;
}

void forget_soundfont(const char* file_name) {
  if (file_name == nullptr) return;
  if (SoundFontFile* sf = find_soundfont(file_name)) remove_soundfont(*sf);
}

int32_t add_soundfont_exclude(int32_t bank, int32_t preset, int32_t key) {
  if (g_current == nullptr) return 1;
  auto* rule = static_cast<SFExcludeRule*>(common::pool_alloc(g_current->pool, sizeof(SFExcludeRule)));
  *rule = {preset, bank, key, g_current->excludes};
  // Prepending lets the lookups meet the newest rule first.
  g_current->excludes = rule;
  return 0;
}

int32_t add_soundfont_order(int32_t bank, int32_t preset, int32_t key, int32_t order) {
  if (g_current == nullptr) return 1;
  auto* rule = static_cast<SFOrderRule*>(common::pool_alloc(g_current->pool, sizeof(SFOrderRule)));
  *rule = {preset, bank, key, order, g_current->orders};
  g_current->orders = rule;
  return 0;
}

void free_soundfonts() {
  while (g_soundfonts) {
    SoundFontFile* sf = g_soundfonts;
    g_soundfonts = sf->next;
    if (sf->stream) io::file_close(sf->stream);
    common::guarded_free(sf->fileName);
    delete sf;
  }
  g_by_name.clear();
  g_current = nullptr;
}

}  // namespace melvanor::instruments
