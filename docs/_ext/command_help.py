"""The `command-help` directive: a command's --help text, taken from the
installed program when the docs are built, so the page cannot drift from it."""

from __future__ import annotations

import contextlib
import importlib
import io

from docutils import nodes
from sphinx.util.docutils import SphinxDirective


class CommandHelp(SphinxDirective):
    """``command-help`` MODULE:FUNCTION: calls FUNCTION(["--help"]) and shows what it prints."""

    required_arguments = 1

    def run(self) -> list[nodes.Node]:
        module_name, _, function_name = self.arguments[0].partition(":")
        main = getattr(importlib.import_module(module_name), function_name)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed), contextlib.suppress(SystemExit):
            main(["--help"])
        return [nodes.literal_block(printed.getvalue(), printed.getvalue(), language="text")]


def setup(app):
    app.add_directive("command-help", CommandHelp)
    return {"parallel_read_safe": True}
