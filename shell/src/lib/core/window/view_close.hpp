// Whether the engine's request to close the main view is the site's own.
//
// The engine's request says nothing of who asked. While the main view is
// on its first history entry it passes on the built-in close() of any page
// that holds a reference to the main window: a foreign page in a pop-up
// reaches it through its opener. The main document's own close function
// (which a same-origin window reaches too, as the site reaching itself)
// first tells the shell, and only a request after that word closes the
// view. The word is spent on the request it licenses and goes with the
// document that gave it, so a call the engine did not pass on cannot
// license a later one from elsewhere.
#pragma once

#include <utility>

namespace fernlake::closing {

class MainViewClose {
 public:
  // The main document's own close() is running.
  void site_asked() noexcept { asked_ = true; }
  // The main view committed a new document.
  void document_committed() noexcept { asked_ = false; }
  // The engine asks to close the main view: whether to do so.
  [[nodiscard]] bool honour_close_request() noexcept { return std::exchange(asked_, false); }

 private:
  bool asked_ = false;
};

}  // namespace fernlake::closing
