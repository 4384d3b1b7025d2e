// about: the About dialog, a line about the maker and a link to its web address.
// Main thread only.
#pragma once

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

  vcl::TLabel* Label1 = nullptr;
  vcl::TBevel* Bevel1 = nullptr;
  vcl::TLinkLabel* LinkLabel1 = nullptr;
};

extern TAboutF* AboutF;
