#!/usr/bin/env python3
"""Writes html_entity_table.cpp, the HTML5 named character references.

The data is the WHATWG HTML standard's named character reference table (published as
https://html.spec.whatwg.org/entities.json). Python's standard library carries the same table
as html.entities.html5, which is where it is read from, so no download is needed. Names the
standard also accepts without the closing semicolon appear in it twice, with and without.

    python3 src/search/generate_html_entity_table.py           # rewrites the file
    python3 src/search/generate_html_entity_table.py --check   # fails when it differs
"""
import argparse
import html.entities
import pathlib
import sys

TARGET = pathlib.Path(__file__).with_name("html_entity_table.cpp")

HEAD = """\
// The HTML5 named character references, generated from the standard's table. Names that
// the standard also accepts without the closing semicolon appear twice: with and without it.
// Sorted by name in byte order for binary search.
// Generated: one entry per line, kept as generated.
// clang-format off
#include "search/html_entity_table.h"

namespace mirandel::search {

const std::array<NamedReference, %d> NAMED_REFERENCES = {{
"""

TAIL = """\
}};

}  // namespace mirandel::search
"""


def literal(text):
    """Every UTF-8 byte as its own escaped piece, so no escape runs into the next byte."""
    return "".join('"\\x%02X"' % byte for byte in text.encode("utf-8"))


def table():
    entries = sorted(html.entities.html5.items(), key=lambda item: item[0].encode("utf-8"))
    lines = ['    {"%s", %s},\n' % (name, literal(value)) for name, value in entries]
    return HEAD % len(entries) + "".join(lines) + TAIL


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed file instead of writing it")
    args = parser.parse_args()
    generated = table()
    if args.check:
        if TARGET.read_text(encoding="utf-8") != generated:
            sys.exit("%s is not what the generator writes" % TARGET)
        return
    TARGET.write_text(generated, encoding="utf-8")


if __name__ == "__main__":
    main()
