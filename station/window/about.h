// about: the About dialog, a line about the maker and a link to its web address.
// Main thread only.
#pragma once

#include <memory>

#include "platform/vcl/widgets/forms.h"

namespace vcl {
class TBevel;
class TLabel;
class TLinkLabel;
}  // namespace vcl

class TAboutF : public vcl::TForm {
 public:
  // Made hidden from its layout; ShowModal shows it, centred over the main window the first
  // time and where it was left after that.
  TAboutF();
  ~TAboutF() override;

  std::unique_ptr<vcl::TLabel> Label1;
  std::unique_ptr<vcl::TBevel> Bevel1;
  std::unique_ptr<vcl::TLinkLabel> LinkLabel1;
};

extern TAboutF* AboutF;
