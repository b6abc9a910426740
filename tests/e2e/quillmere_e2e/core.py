"""What the tests expect of the program that no tool of the build prints, kept here alone, each
with the place in the program it mirrors."""

# src/win32/Unit1.cpp ClientSize, and the Qt window's fixed size in src/qt: the window's client
# area in pixels at 96 per inch, and at 144 per inch (scaled by 1.5).
CLIENT_SIZE = (353, 418)
CLIENT_SIZE_AT_144_PPI = (530, 627)

# The middle of "Exit" in the window's client area.
EXIT_BUTTON_MIDDLE = (284, 397)
