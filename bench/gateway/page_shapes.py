"""Pages for the page-to-text benchmark, and the reference converter.

  page_shapes.py make SHAPE MIB FILE   writes a page of MIB MiB of the shape
  page_shapes.py convert html|plain FILE
      the reference: Python's html.parser collecting the text (script and
      style left out, a line break at each block element), or the lines of a
      plain text, then every line wrapped at 64 characters at its last blank;
      prints <processor seconds> <lines> <bytes of text>

Shapes: normal (HTML of paragraphs, lists, links, entities, a script and a
style), newlines (text/plain of line ends only), ampersands (HTML of "&"
only), scripts (HTML of empty script elements), longline (text/plain of one
line of words), links (HTML of links only, the shape of the page whose
reply once ran to 203 MB)."""
import html.parser
import sys
import time

MIB = 1024 * 1024
WIDTH = 64
BLOCKS = {"p", "div", "br", "li", "tr", "table", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
          "blockquote", "hr", "title", "dt", "dd", "section", "article", "header", "footer", "form", "td", "th"}

NORMAL_BLOCK = (
    "<div class=\"post\"><h2>Notes on caf&eacute; culture &amp; more</h2>\n"
    "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do eiusmod tempor "
    "incididunt ut labore et dolore magna aliqua. See <a href=\"/articles/{n}.html\">article {n}</a> "
    "and <a href=\"https://other.example.org/x?id={n}&amp;p=2\">elsewhere</a> &mdash; or not.</p>\n"
    "<ul><li>First point &lt;one&gt;</li><li>Second point &#8364; 5</li><li>Third &#x263A;</li></ul>\n"
    "<script>var x{n} = '<p>' + {n};</script><style>.c{n} {{ color: red }}</style>\n"
    "<table><tr><td>cell</td><td>{n}</td></tr></table></div>\n"
)


def make(shape, size):
    if shape == "normal":
        parts, total, n = [], 0, 0
        parts.append("<html><head><title>A normal page</title></head><body>\n")
        while total < size:
            block = NORMAL_BLOCK.format(n=n)
            parts.append(block)
            total += len(block.encode())
            n += 1
        return ("".join(parts) + "</body></html>\n").encode()[:size]
    unit = {"newlines": b"\n", "ampersands": b"&", "scripts": b"<script></script>",
            "longline": b"word ", "links": b"<a href=x>y</a>\n"}[shape]
    return (unit * (size // len(unit) + 1))[:size]


class TextParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines, self.line, self.skip = [], [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        elif tag in BLOCKS:
            self.flush()

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skip = max(0, self.skip - 1)
        elif tag in BLOCKS:
            self.flush()

    def handle_data(self, data):
        if not self.skip:
            self.line.append(data)

    def flush(self):
        text = " ".join("".join(self.line).split())
        self.line = []
        if text or (self.lines and self.lines[-1]):
            self.lines.append(text)


def wrap(line, out):
    start = 0
    while len(line) - start > WIDTH:
        cut = line.rfind(" ", start, start + WIDTH + 1)
        if cut <= start:
            cut = start + WIDTH
        out.append(line[start:cut])
        start = cut + 1 if cut < len(line) and line[cut] == " " else cut
    out.append(line[start:])


def convert(kind, data):
    text = data.decode("utf-8", errors="replace")
    if kind == "html":
        parser = TextParser()
        parser.feed(text)
        parser.close()
        parser.flush()
        lines = parser.lines
    else:
        lines = text.splitlines()
    out = []
    for line in lines:
        wrap(line, out)
    return out


def main():
    if sys.argv[1] == "make":
        with open(sys.argv[4], "wb") as f:
            f.write(make(sys.argv[2], int(float(sys.argv[3]) * MIB)))
        return
    with open(sys.argv[3], "rb") as f:
        data = f.read()
    start = time.process_time()
    lines = convert(sys.argv[2], data)
    seconds = time.process_time() - start
    print(f"{seconds:.6f} {len(lines)} {sum(len(line) + 1 for line in lines)}")


if __name__ == "__main__":
    main()
