// TTrayIcon: the program's icon in the notification area (QSystemTrayIcon). It stands there
// only while the application is minimized; the task-bar entry is gone then. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/vcl/core/classes.h"

class QWidget;

namespace vcl {

class TTrayIcon : public TObject {
 public:
  static constexpr std::size_t MaxTipLength = 63;

  // Shows the application's icon; follows the application's minimize and restore.
  TTrayIcon();
  ~TTrayIcon() override;
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // The tip text as set. The first 63 characters show while the icon stands in the
  // notification area; an empty text shows no tip. A new text shows at once.
  std::string Hint() const { return hint_; }
  void SetHint(const std::string& hint);

  // The icon stands in the notification area now.
  bool InNotificationArea() const { return shown_; }
  // The tip that shows now: empty while the icon is not there or the text is empty.
  std::string ShownTip() const;

  enum class TMouse { LeftDown, LeftUp, RightDown, RightUp, DoubleClick, Middle };
  // What the icon does with a mouse event: a left-button release restores the application;
  // nothing else does anything. The real icon's clicks come here.
  void Mouse(TMouse event);
  // The window that takes the icon's mouse buttons (an XEmbed notification area's icon
  // window; found by the icon itself). Its presses and releases come to Mouse: a left release
  // counts only over the window. Tests may hand in a window of their own.
  void AttachIconWindow(QWidget* window);

  // Whether the desktop has a notification area; without one the main form stays on the task
  // bar while minimized. Tests may decide it (nullopt: ask the desktop).
  static bool SystemTrayAvailable();
  static void SetSystemTrayAvailableForTest(std::optional<bool> available);

 private:
  struct Impl;
  void Follow(bool minimized);
  std::unique_ptr<Impl> impl_;
  std::string hint_;
  bool shown_ = false;
  int listener_ = 0;
};

}  // namespace vcl
