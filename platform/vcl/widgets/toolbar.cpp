// The image list, the tool bar and its buttons.
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/controls.h"

namespace vcl {

// Keeps equally sized icons in a list and shows them on tool buttons by index. Buttons enter
// themselves in their bar's list when constructed and leave it when destroyed; the bar uses that
// list to refresh them when its image list changes. Each button looks up its icon through the bar,
// so index and image list may be set in either order.
struct TImageList::Impl {
  std::vector<QIcon> icons;
};

TImageList::TImageList(int width, int height)
    : impl_(std::make_unique<Impl>()), width_(width), height_(height) {}

TImageList::~TImageList() = default;

int TImageList::Count() const { return static_cast<int>(impl_->icons.size()); }

// Both checks come before the append, so a rejected file leaves the list and the existing indexes
// as they were.
void TImageList::Add(const std::string& path) {
  QPixmap pixmap(AnsiToQString(path));
  if (pixmap.isNull()) throw EInvalidGraphic("Cannot read the image " + path);
  if (pixmap.width() != width_ || pixmap.height() != height_) {
    throw EInvalidGraphic("Invalid image size: " + path);
  }
  impl_->icons.emplace_back(pixmap);
}

QIcon TImageList::Icon(int index) const {
  // With 3 icons, -1 and 3 both give an empty icon, so a button may hold an index that has no
  // image.
  if (index < 0 || index >= Count()) return QIcon();
  return impl_->icons[static_cast<std::size_t>(index)];
}

TToolBar::TToolBar(QFrame* bar) : TControl(bar) {}

void TToolBar::SetImages(TImageList* images) {
  // Only the pointer is kept: the list must outlive its use here, or be replaced first. Icons
  // added to it later show at a button's next ShowImage.
  images_ = images;
  for (TToolButton* button : buttons_) button->ShowImage();
}

TToolButton::TToolButton(QToolButton* button, TToolBar& bar)
    : TControl(button), bar_(&bar), style_(TToolButtonStyle::tbsButton) {
  bar.buttons_.push_back(this);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setFocusPolicy(Qt::NoFocus);
  if (bar.Images()) button->setIconSize(QSize(bar.Images()->Width(), bar.Images()->Height()));
  QObject::connect(button, &QToolButton::clicked, Context(), [this] {
    if (OnClick) Fire([this] { OnClick(this); });
  });
}

TToolButton::TToolButton(QWidget* gap, TToolBar& bar)
    : TControl(gap), bar_(&bar), style_(TToolButtonStyle::tbsSeparator) {
  bar.buttons_.push_back(this);
  gap->setFocusPolicy(Qt::NoFocus);
}

// Leaving the list keeps SetImages from calling a dead button. It reads bar_, so the bar must
// still exist here.
TToolButton::~TToolButton() {
  auto& list = bar_->buttons_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TToolButton::SetImageIndex(int index) {
  imageIndex_ = index;
  ShowImage();
}

// Calls the handler directly, not through Fire as a user's click does, so its exception reaches
// the caller.
void TToolButton::Click() {
  if (style_ == TToolButtonStyle::tbsButton && Enabled() && OnClick) OnClick(this);
}

void TToolButton::ShowImage() {
  if (style_ != TToolButtonStyle::tbsButton) return;
  auto* button = static_cast<QToolButton*>(Widget());
  if (!button) return;
  TImageList* images = bar_->Images();
  // Without an image list the old icon is cleared, while the icon size stays.
  button->setIcon(images ? images->Icon(imageIndex_) : QIcon());
  if (images) button->setIconSize(QSize(images->Width(), images->Height()));
}

}  // namespace vcl
