"""The real viewer on a real X server, driven as a user drives it: keys into the focused window,
the pane read back through the clipboard, the error box read as shown."""
