// Internal to the component: the owner of a memory handle the manager gave us.
#pragma once

#include <cstdlib>

#include "platform/twain/component/twain_component.h"

namespace twain {

// Releases the block (std::free, as twain.h says) on every path.
struct TTwainSource::Container {
  TW_HANDLE p = nullptr;
  Container() = default;
  explicit Container(TW_HANDLE h) : p(h) {}
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container() { std::free(p); }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(p); }
};

}  // namespace twain
