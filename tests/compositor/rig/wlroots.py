# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""What the wlroots compositors (sway, cage, phoc) share, as their base
class: run headless with the pixman renderer and no input devices, as
`nobody` when the test runs as root (they refuse root), in a clean
environment. Their screenshots and keys come from the tools they share
with other families (tools.py)."""

import glob
import os

from .compositor import Compositor
from .process import env_command, namespace, unprivileged

HEADLESS = {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman"}


class Wlroots(Compositor):
    """A module's _start writes its configuration and calls _run_headless."""

    tools = ("setpriv",)

    def _run_headless(self, args, paths=(), x_server=False):
        """Starts args (the compositor's program, by name, and its arguments)
        in a clean environment. paths are files in the runtime dir that it
        must be able to read. A compositor that opens an X display
        (x_server) gets a /tmp of its own for its sockets and locks."""
        bind = None
        seen_at = None
        if self.platform.foreign and os.geteuid() == 0:
            # Another processor's root lies in the build tree, which nobody
            # may be unable to enter (a clone under /root, say): the
            # compositor sees it bound into its runtime dir instead, in a
            # mount namespace that ends with it.
            seen_at = os.path.join(self.runtime_dir, "root")
            os.mkdir(seen_at)
            bind = (self.platform.root, seen_at)
        prefix = namespace(self.runtime_dir, private_tmp=x_server, bind=bind) + unprivileged(
            self.runtime_dir, paths)
        env = env_command(self._env(clean=True, **HEADLESS))
        self._launch(env + self.platform.command(args[0], seen_at) + list(args[1:]),
                     env=None, prefix=prefix)

    def _find_socket(self):
        names = wayland_sockets(self.runtime_dir)
        return names[0] if names else None


def wayland_sockets(runtime_dir):
    """The names of the Wayland sockets in runtime_dir, oldest first."""
    paths = [p for p in glob.glob(os.path.join(runtime_dir, "wayland-*"))
             if not p.endswith(".lock")]
    return [os.path.basename(p) for p in sorted(paths, key=os.path.getmtime)]
