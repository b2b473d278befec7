#pragma once
// A list of strings copied into the list's own pool, turned into an array at the end.
#include <cstddef>
#include <cstdint>

#include "common/MemoryBlockPool.h"

namespace melvanor::common {

struct StringNode {
  StringNode* next;
  char text[1];  // the string's bytes and a terminating zero follow
};

struct StringList {
  StringNode* head = nullptr;
  StringNode* tail = nullptr;
  uint32_t count = 0;  // 32 bits: a list may grow past 65535 entries
  MemoryBlockPool pool;
};

void string_list_init(StringList& list);
StringNode* string_list_add(StringList& list, const char* bytes, size_t length);
// None for an empty list; otherwise count + 1 pointers (the last is none) in one
// allocation and all strings in another, reached through the first pointer. The list
// is freed; the caller frees both with free_string_array().
char** string_list_to_array(StringList& list);
void free_string_array(char** array);
void string_list_free(StringList& list);

}  // namespace melvanor::common
