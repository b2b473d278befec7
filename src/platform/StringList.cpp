/*
 * Collects strings in a linked list whose nodes come from the list's pool, then turns them into
 * one null-terminated pointer array that no longer needs the list.
 */
#include "platform/StringList.h"

#include <cstring>
#include <limits>

#include "platform/Memory.h"

namespace melvanor::platform {

void string_list_init(StringList& list) {
  pool_free(list.pool);
  list.head = list.tail = nullptr;
  list.count = 0;
}

StringNode* string_list_add(StringList& list, const char* bytes, size_t length) {
  // Node and text share one allocation, with a byte added for the terminator: "abc" takes the
  // offset of text plus 4.
  auto* node = static_cast<StringNode*>(pool_alloc(list.pool, offsetof(StringNode, text) + length + 1));
  node->next = nullptr;
  if (length > 0) std::memcpy(node->text, bytes, length);
  node->text[length] = '\0';
  if (list.tail == nullptr) {
    list.head = node;
  } else {
    list.tail->next = node;
  }
  list.tail = node;
  ++list.count;
  return node;
}

char** string_list_to_array(StringList& list) {
  if (list.count == 0) {
    string_list_free(list);
    return nullptr;
  }
  // The strings go back to back into a single block: "ab" and "c" need 3 + 2 = 5 bytes, and three
  // pointers with the closing null.
  size_t total = 0;
  for (StringNode* n = list.head; n != nullptr; n = n->next) total += std::strlen(n->text) + 1;
  auto** array = static_cast<char**>(guarded_alloc((static_cast<size_t>(list.count) + 1) * sizeof(char*)));
  char* strings = static_cast<char*>(guarded_alloc(total));
  size_t i = 0;
  for (StringNode* n = list.head; n != nullptr; n = n->next) {
    size_t len = std::strlen(n->text) + 1;
    std::memcpy(strings, n->text, len);
    array[i++] = strings;
    strings += len;
  }
  array[i] = nullptr;
  string_list_free(list);
  return array;
}

void free_string_array(char** array) {
  if (array == nullptr) return;
  // array[0] is the start of the block that holds all the strings, so it must be read before the
  // array itself goes.
  guarded_free(array[0]);
  guarded_free(array);
}

void string_list_free(StringList& list) {
  pool_free(list.pool);
  list.head = list.tail = nullptr;
  list.count = 0;
}

}  // namespace melvanor::platform
