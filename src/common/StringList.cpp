/*
 * Collects copies of strings as linked nodes in the list's pool, then flattens them into a pointer
 * array and one block of text. The pool owns the nodes, so whenever it is freed, head, tail and
 * count are reset too.
 */
#include "common/StringList.h"

#include <cstddef>
#include <cstring>

#include "common/Memory.h"

namespace melvanor::common {

void string_list_init(StringList& list) {
  pool_free(list.pool);
  list.head = list.tail = nullptr;
  list.count = 0;
}

StringNode* string_list_add(StringList& list, const char* bytes, size_t length) {
  constexpr size_t kHeader = offsetof(StringNode, text);
  // A length beyond the allocation limit is refused there; adding the header to an
  // unchecked length could wrap around and give a node too small for the bytes.
  if (length > kGuardedAllocLimit) guarded_alloc(length);
  // The node is sized from the offset of text, not from sizeof, plus the bytes and a zero: with
  // 8-byte pointers "abc" needs 8 + 3 + 1 = 12 bytes.
  auto* node = static_cast<StringNode*>(pool_alloc(list.pool, kHeader + length + 1));
  node->next = nullptr;
  char* text = reinterpret_cast<char*>(node) + kHeader;
  if (length > 0) std::memcpy(text, bytes, length);
  text[length] = '\0';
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
  size_t total = 0;
  for (StringNode* n = list.head; n != nullptr; n = n->next) total += std::strlen(n->text) + 1;
  auto** array = static_cast<char**>(guarded_alloc((static_cast<size_t>(list.count) + 1) * sizeof(char*)));
  char* strings = static_cast<char*>(guarded_alloc(total));
  size_t i = 0;
  for (StringNode* n = list.head; n != nullptr; n = n->next) {
    // Measured with strlen as in the sum above, so the copies fill exactly total bytes.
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
  // The first pointer is the start of the text block, so the caller must leave it unchanged.
  guarded_free(array[0]);
  guarded_free(array);
}

void string_list_free(StringList& list) {
  pool_free(list.pool);
  list.head = list.tail = nullptr;
  list.count = 0;
}

}  // namespace melvanor::common
