/*
 * Turns libjpeg's fatal errors into C++ exceptions and silences its messages.
 */
#include "platform/vcl/imaging/jpeg_error.h"

#include <string>

#include "platform/vcl/core/sysutils.h"

namespace vcl::jpeg {
namespace {

void EmitMessage(j_common_ptr, int) {}  // warnings and trace messages are not shown
void OutputMessage(j_common_ptr) {}

}  // namespace

void ErrorExit(j_common_ptr cinfo) {
  throw EJPEG("JPEG error #" + std::to_string(cinfo->err->msg_code));
}

jpeg_error_mgr* InstallErrorManager(jpeg_error_mgr& mgr) {
  // Fills in all the standard handlers, so it must run before the three replacements below.
  jpeg_std_error(&mgr);
  mgr.error_exit = ErrorExit;
  mgr.emit_message = EmitMessage;
  mgr.output_message = OutputMessage;
  return &mgr;
}

}  // namespace vcl::jpeg
