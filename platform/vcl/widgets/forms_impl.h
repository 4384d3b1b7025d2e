// Inside the window layer: every form that exists, for the application object.
#pragma once

#include <vector>

namespace vcl {

class TForm;

// Main thread. The forms in the order they were made.
const std::vector<TForm*>& LiveForms();

}  // namespace vcl
