// pxlib, an independent Paradox reader and writer, for tests only.
#pragma once

extern "C" {  // the C header has no guard of its own
#include <paradox.h>
}

namespace lumo::testing {

// One pxlib document, closed and freed at the end of its scope.
class PxDoc {
 public:
  PxDoc() : doc_(PX_new()) {}
  ~PxDoc() {
    PX_close(doc_);
    PX_delete(doc_);
  }
  PxDoc(const PxDoc&) = delete;
  PxDoc& operator=(const PxDoc&) = delete;

  pxdoc_t* get() const { return doc_; }
  // Frees what pxlib allocated for the caller.
  void Free(void* p) const {
    if (p) doc_->free(doc_, p);
  }

 private:
  pxdoc_t* doc_;
};

}  // namespace lumo::testing
