// Where the client's own windows open: centred on the window of the widget they were opened from
// (the main window, for a page opened from the narrow device-tree dock) and wholly inside the
// work area of that window's screen.
#pragma once

class QWidget;

enum class CentreOn {
    Window, // the anchor's window: pages and dialogs of the main window and its docks
    Widget, // the anchor itself: a pane's own dialog over the pane
};

// Places `dialog` centred on `anchor` (the primary screen's work area without an anchor or while
// its window is hidden), moved as little as needed to lie wholly on that screen's work area, then
// shows, raises and activates it. The client area is placed, not the frame, so a dialog opens at
// the same place the first time (frame not yet known) as every later time. GUI thread.
void ShowCentredOnScreen(QWidget* dialog, const QWidget* anchor, CentreOn on = CentreOn::Window);

// Keeps `window` at least as large as its texts from now on: at least as wide as its title in a
// bold face with room for the window system's buttons, and grown (never shrunk) to the height its
// layout needs at its width whenever its contents ask for more room, such as a wrapped text that
// arrives after the window opened. GUI thread.
void KeepAsLargeAsItsTexts(QWidget* window);
