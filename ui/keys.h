#pragma once
// Keys that a desktop program's controls answer and Qt's do not by themselves.

class QPushButton;

namespace ui {

// Return or Enter on the focused `button` presses it, as Space does (Qt's push buttons take
// Return only in dialogs).
void press_on_return(QPushButton& button);

} // namespace ui
