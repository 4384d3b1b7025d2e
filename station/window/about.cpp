/*
 * Builds the About dialog by filling the form's widget from the layout and wrapping its label,
 * bevel and link in controls the form owns.
 */
#include "station/window/about.h"

#include <QIcon>
#include <QWidget>

#include "ui_aboutdialog.h"

TAboutF* AboutF = nullptr;

namespace {

constexpr const char* kLinkCaption = "www.example.org";
constexpr const char* kLinkAddress = "https://www.example.org/";

}  // namespace

TAboutF::TAboutF() {
  Ui::AboutDialogLayout ui;
  ui.setupUi(Widget());
  SetBorderStyle(vcl::TFormBorderStyle::bsToolWindow);
  SetPosition(vcl::TPosition::poMainFormCenter);
  Label1 = std::make_unique<vcl::TLabel>(ui.Label1, false);  // centred in its designed box
  Bevel1 = std::make_unique<vcl::TBevel>(ui.Bevel1);
  LinkLabel1 = std::make_unique<vcl::TLinkLabel>(ui.LinkLabel1, kLinkCaption, kLinkAddress);
}

// Defined here because the header only forward-declares the control types, which unique_ptr needs
// complete to delete.
TAboutF::~TAboutF() = default;
