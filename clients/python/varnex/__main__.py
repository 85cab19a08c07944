"""``python -m varnex``: see :mod:`varnex.cli`."""

import sys

from .cli import main

sys.exit(main())
