// The application's default handling of exceptions, and its title.
#include <cstdio>
#include <mutex>

#include "platform/vcl/core/console.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"

namespace vcl {

namespace {

// Turns an exception into text and passes it to an installed handler, or writes it to stderr
// behind the application title when none is installed. The handler and the title share this lock,
// which is not recursive. HandleException therefore copies the handler out and calls it unlocked,
// so a handler may ask for the title or install another handler.
std::mutex appLock;
std::function<void(const std::string&)> exceptionHandler;
// Kept apart from the text so that a title set to the empty string still counts as set.
bool titleSet = false;
std::string title;

std::string MessageOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    return x.Message;
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// Without a title set, the program file's name without its extension.
std::string DefaultTitle() {
  const std::string path = ParamStr0();
  // Without a '/', npos + 1 wraps to 0 and the whole path is the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot is part of the name: ".tool" stays whole, "viewer.bin" gives "viewer".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

void HandleException(std::exception_ptr e) {
  if (!e) return;
  const std::string message = MessageOf(e);
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> guard(appLock);
    handler = exceptionHandler;
  }
  if (handler) {
    handler(message);
    return;
  }
  WriteConsoleText(stderr, ApplicationTitle() + ": " + message + "\n");
}

void SetExceptionHandler(std::function<void(const std::string& message)> handler) {
  std::lock_guard<std::mutex> guard(appLock);
  exceptionHandler = std::move(handler);
}

std::string ApplicationTitle() {
  {
    std::lock_guard<std::mutex> guard(appLock);
    if (titleSet) return title;
  }
  return DefaultTitle();
}

void SetApplicationTitle(std::string newTitle) {
  std::lock_guard<std::mutex> guard(appLock);
  title = std::move(newTitle);
  titleSet = true;
}

}  // namespace vcl
