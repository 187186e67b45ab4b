"""The toolkit's dark-variant preference of a window as the X server holds
it: GTK writes the window's _GTK_THEME_VARIANT property each time the
program sets "gtk-application-prefer-dark-theme", the same value again
included, so each setting the program makes is one property change."""
from Xlib import X, display as xdisplay


class ThemeVariant:
    """Counts the changes of a window's _GTK_THEME_VARIANT from now on."""

    def __init__(self, window, env):
        self.conn = xdisplay.Display(env["DISPLAY"])
        self.window = self.conn.create_resource_object("window", window)
        self.atom = self.conn.intern_atom("_GTK_THEME_VARIANT")
        self.window.change_attributes(event_mask=X.PropertyChangeMask)
        self.changes = 0
        self.value()  # from here on every change is counted

    def value(self):
        """The property now ("dark", or what stands for not dark). The X
        server sends every event before a later reply, so once this returns,
        every change up to the value read has been counted."""
        prop = self.window.get_full_property(self.atom, X.AnyPropertyType)
        while self.conn.pending_events():
            e = self.conn.next_event()
            if e.type == X.PropertyNotify and e.atom == self.atom:
                self.changes += 1
        if prop is None:
            return None
        v = prop.value
        return v.decode() if isinstance(v, bytes) else str(v)

    def close(self):
        self.conn.close()
