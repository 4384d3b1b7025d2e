// Base object of the class library: the Sender of every event.
#pragma once

namespace vcl {

class TObject {
 public:
  virtual ~TObject() = default;
};

}  // namespace vcl
