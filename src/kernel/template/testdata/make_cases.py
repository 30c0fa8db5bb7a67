#!/usr/bin/env python3
"""Writes cases.json: template cases with the output Go's html/template gives.

Each case: group, files ([name, text] pairs; the entry is "t" unless given),
data (JSON; see oracle/main.go for how objects map to Go values), and the
oracle's answer: "want" (the output) or "error" (its message). Run from this
folder with Go installed:  python3 make_cases.py
"""
import json
import os
import subprocess
import sys

CASES = []


def case(group, tmpl, data=None, name="t", files=None):
    CASES.append({"group": group, "files": files or [["t", tmpl]], "name": name, "data": data})


# --- actions and values -----------------------------------------------------
case("values", "{{.}}", "plain")
case("values", "{{.}}", 42)
case("values", "{{.}}", -7)
case("values", "{{.}}", 1.5)
case("values", "{{.}}", 1e21)
case("values", "{{.}}", 0.000012)
case("values", "{{.}}", 100000.0)
case("values", "{{.}}", 1234567.0)
case("values", "{{.}}", True)
case("values", "{{.}}", None)
case("values", "{{.}}", [1, "a", None, True, [2, 3]])
case("values", "{{.}}", {"Name": "n", "ID": "1"})
case("values", "{{.}}", {"b": 1, "a": "x"})
case("values", "{{.Title}}|{{.Sub.Name}}", {"Title": "标题", "Sub": {"Name": "名"}})
case("values", "{{.x}}|{{.missing}}|{{.n}}", {"x": "v", "n": None})
case("values", "{{.m.k}}|{{.m.missing}}", {"m": {"k": "v"}})
case("values", "{{.}}", {"$html": "<b>粗体</b>"})
case("values", "{{$}}{{with .A}}{{$.B}}{{end}}", {"A": "a", "B": "b"})
case("values", "{{true}} {{false}} {{nil | print}} {{1.0}} {{2.50}} {{1e3}} {{-0.5}}")
case("values", "{{0x1F}} {{1_000}} {{'a'}} {{'中'}} {{0o17}} {{017}} {{0b101}} {{`raw\\n`}} {{\"a\\tb\\u4e2d\\x41\"}}")

# --- pipelines and variables ---------------------------------------------------
case("pipeline", "{{\"x\" | printf \"%s-%s\" \"y\"}}")
case("pipeline", "{{(printf \"%d\" 3) | printf \"%s!\"}} {{(1)}} {{(.).A}}", {"A": "a"})
case("pipeline", "{{$x := 1}}{{$x}}{{$x = 2}}{{$x}}")
case("pipeline", "{{$x := 1}}{{if true}}{{$x = 2}}{{$y := 3}}{{$y}}{{end}}{{$x}}")
case("pipeline", "{{$x := .A}}{{$x.B}}", {"A": {"B": "deep"}})
case("pipeline", "{{with $x := .A}}{{$x}}{{.}}{{end}}", {"A": "a"})
case("pipeline", "{{range $i, $v := .}}{{$i}}:{{$v}} {{end}}", ["一", "二"])
case("pipeline", "{{range $v := .}}{{$v}}{{end}}", [1, 2])
case("pipeline", "{{range $k, $v := .}}{{$k}}={{$v}};{{end}}", {"b": 1, "a": 2, "c": 3})
case("pipeline", "{{range .}}{{.}}{{end}}", {"b": 1, "a": 2})
case("pipeline", "{{3 | printf \"%d %d\" 1 2}}")
case("pipeline", "{{- \" a \" -}}  x  {{- 1 }}  {{/* c */}} y {{- /* d */ -}} z")
case("pipeline", "a  {{- 1 -}}  \n\n b")
case("pipeline", "{{-1}} {{- -1}}")
case("pipeline", "{{.A.B.C}}", {"A": {"B": {"C": "c"}}})

# --- control ------------------------------------------------------------------
case("control", "{{if .A}}A{{else if .B}}B{{else}}C{{end}}", {"A": 0, "B": [1]})
case("control", "{{if .A}}A{{else if .B}}B{{else}}C{{end}}", {"A": "", "B": []})
case("control", "{{if .}}t{{else}}f{{end}}", {"$html": ""})
case("control", "{{if .}}t{{else}}f{{end}}", {"A": ""})
case("control", "{{if .}}t{{else}}f{{end}}", {})
case("control", "{{if .}}t{{else}}f{{end}}", 0.0)
case("control", "{{with .A}}{{.}}{{else}}no{{end}} {{with .B}}{{.}}{{else}}no{{end}}", {"A": "x", "B": ""})
case("control", "{{range .}}x{{else}}none{{end}}", [])
case("control", "{{range .}}x{{else}}none{{end}}", None)
case("control", "{{range .m}}x{{else}}none{{end}}", {"m": {}})
case("control", "{{range .}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 4}}{{break}}{{end}}{{.}}{{end}}", [1, 2, 3, 4, 5])
case("control", "{{range .}}{{range .}}{{.}}{{end}};{{end}}", [[1, 2], [3]])
case("control", "{{define \"a\"}}A{{.}}{{end}}{{template \"a\" \"x\"}}{{block \"b\" .}}B{{.}}{{end}}", "y")
case("control", "{{template \"a\"}}", files=[["t", "{{template \"a\"}}"], ["x", "{{define \"a\"}}[{{.}}]{{end}}"]])
case("control", "", name="t", files=[["t", "{{template \"u\" .}}"], ["u", "<b>{{.}}</b>"]], data="<i>")

# --- functions ------------------------------------------------------------------
case("funcs", "{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"x\"}} {{or 0 \"\"}} {{not 0}} {{not \"a\"}}")
case("funcs", "{{and .A .A.B}}|{{or .C .A.B}}", {"A": None, "C": "c"})
case("funcs", "{{len .a}} {{len .m}} {{len .s}} {{index .a 1}} {{index .m \"k\"}} {{index .m \"no\"}} {{index .s 0}}",
     {"a": [1, 2, 3], "m": {"k": "v"}, "s": "中文ab"})
case("funcs", "{{index .a 1 0}} {{slice .s 1 3}} {{slice .a 1}} {{slice .a 1 2}} {{slice .a}}",
     {"a": [1, [9, 8], 3], "s": "abcd"})
case("funcs", "{{print 1 2 \"a\" \"b\" 3 nil true}}|{{println 1 \"a\"}}|{{print}}")
case("funcs", "{{eq 1 1}} {{eq 1 2 1}} {{eq \"a\" \"a\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1.5 1.5}} {{eq true true}}")
case("funcs", "{{eq .x \"a\"}} {{eq .n 0}} {{eq .n .n}}", {"x": {"$html": "a"}, "n": None})
case("funcs", "{{html .}}|{{js .}}|{{urlquery .}}", "<a href=\"x\">'&=\u0001 中~")
case("funcs", "{{html 1 2}}|{{js nil}}|{{print nil}}|{{. | html}}|{{. | urlquery}}", "a b")
case("funcs", "<a href=\"/s?q={{urlquery .}}\">{{html .}}</a>", "a b&c")

# --- printf ---------------------------------------------------------------------
case("printf", "{{printf \"%5d|%-5d|%05d|%x|%X|%o|%b|%c|%q|%t|%8.3f|%e|%g|%s|%v|%%\" 42 42 42 255 255 8 5 20013 \"a\\\"中\" true 3.14159 1234.5678 0.00001234 \"s\" nil}}")
case("printf", "{{printf \"%d %s\" \"x\" 5}}|{{printf \"%d\"}}|{{printf \"%d\" 1 2}}|{{printf \"%z\" 1}}|{{printf \"%!\"}}")
case("printf", "{{printf \"%q %x %X % x %10s|%-10s|%.2s|%6.2f|%+d|% d|%#x|%#o\" 'a' \"hi\" \"中\" \"ab\" \"中文\" \"中文\" \"中文\" 3.14159 5 5 255 8}}")
case("printf", "{{printf \"%v %d %s\" .a .a .b}}", {"a": [1, 2], "b": ["x", 1]})
case("printf", "{{printf \"%v|%+v|%s\" . . .}}", {"A": 1, "B": "x"})
case("printf", "{{printf \"%03d|%-3d|%3s|%.1f|%5.1f|%-8.3e|%G\" 7 7 \"中\" 2.25 -2.25 1234.5 1e-10}}")
case("printf", "{{printf \"%t %v %d\" false 1e6 -0}}")

# --- errors -------------------------------------------------------------------
case("errors", "{{index .a 5}}", {"a": [1, 2, 3]})
case("errors", "{{len 3}}")
case("errors", "{{eq 1 1.0}}")
case("errors", "{{eq .a .a}}", {"a": [1]})
case("errors", "{{lt 1 \"a\"}}")
case("errors", "{{lt true false}}")
case("errors", "{{and}}")
case("errors", "{{not 1 2}}")
case("errors", "{{.x.y}}", {"x": "str"})
case("errors", "{{.x.y}}", {"x": None})
case("errors", "{{.Nope}}", {"X": 1})
case("errors", "{{nofunc 1}}")
case("errors", "{{template \"zz\"}}")
case("errors", "{{if}}")
case("errors", "{{end}}")
case("errors", "{{else}}")
case("errors", "{{if 1}}")
case("errors", "a\n\n{{.x | printf \"%s\"")
case("errors", "x\n{{if .}}\n{{end}")
case("errors", "{{range .}}x{{end}}", "abc")
case("errors", "{{range .}}x{{end}}", 5)
case("errors", "{{1 2}}")
case("errors", "{{.x 1}}", {"x": 1})
case("errors", "{{nil}}")
case("errors", "{{$x}}")
case("errors", "{{break}}")
case("errors", "{{\"unterminated}}")
case("errors", "{{/* unclosed }}")
case("errors", "{{printf 1}}")
case("errors", "{{slice .a 2 1}}", {"a": [1, 2, 3]})
case("errors", "{{index nil 1}}")
case("errors", "{{define \"x\"}}A{{end}}{{define \"x\"}}B{{end}}")
case("errors", "{{.A | .B}}", {"A": 1, "B": 2})
case("errors", "{{1 | 2}}")
case("errors", "{{template \"t\" .}}")

# --- escaping: HTML text and RCDATA ---------------------------------------------
case("esc-text", "<p>{{.}}</p>", "a<b&'\"+ 中文")
case("esc-text", "<p>{{.}}</p>", {"$html": "<b>粗</b> &amp;"})
case("esc-text", "<p>{{.}}</p>", "\u0000a\tb")
case("esc-text", "a < b <3 <!doctype html> <!DOCTYPE x> </ x> <? y> <!x>")
case("esc-text", "<!-- comment -->a<!-- {{.}} -->b<!--x", "x")
case("esc-text", "<title>{{.}}</title><textarea>{{.}}</textarea>", "<b>&</b>")
case("esc-text", "<textarea>{{.}}</textarea>", {"$html": "<b>a &amp; b</b>"})
case("esc-text", "<TITLE>{{.}}</Title>{{.}}", "<b>")
case("esc-text", "<textarea>a < b {{.}}</textarea>", "<")
case("esc-text", "<p>{{.A}} {{.B}} {{.C}}</p>", {"A": [1, "<"], "B": None, "C": 2.5})

# --- escaping: attributes ---------------------------------------------------------
case("esc-attr", "<a title=\"{{.}}\">x</a>", "a'b\"c&d<>中")
case("esc-attr", "<a title='{{.}}'>x</a>", "a'b\"c&d")
case("esc-attr", "<a title={{.}}>x</a>", "a b=c'\"<>`")
case("esc-attr", "<a title={{.}}>x</a>", "")
case("esc-attr", "<a title={{.}}>", "\u0000\u000b\f\r\n%&+")
case("esc-attr", "<a title=\"{{.}}\">x</a>", {"$html": "<b>bold</b> &amp; \"q\""})
case("esc-attr", "<a title={{.}}>", {"$html": "<b>x y</b>"})
case("esc-attr", "<input value={{.}} checked>", "中文 x")
case("esc-attr", "<a {{.}}>x</a>", "onclick")
case("esc-attr", "<a {{.}}>x</a>", "Title")
case("esc-attr", "<a {{.}}>x</a>", "ti-tle")
case("esc-attr", "<a {{.}}=\"x\">x</a>", "title")
case("esc-attr", "<a href=\"/x\"{{.}}>", "title")
case("esc-attr", "<a x=\"{{if .}}y{{end}}\">", True)
case("esc-attr", "<a {{if .}}x=\"1\"{{end}}>", True)
case("esc-attr", "<p {{if .}}a{{end}}>", True)
case("esc-attr", "<a b=c d>{{.}}", "<")
case("esc-attr", "<a b = \"c\" d>{{.}}", "<")
case("esc-attr", "<a href=x\"{{.}}>", "a b")
case("esc-attr", "<a href=/x?a={{.}}&b=c>", "v")
case("esc-attr", "<a onclick=\"x(&quot;{{.}}&quot;)\">", "a'b")

# --- escaping: URLs --------------------------------------------------------------
case("esc-url", "<a href=\"{{.}}\">x</a>", "javascript:alert(1)")
case("esc-url", "<a href=\"{{.}}\">x</a>", "http://x.com/a b?q=中文&r='()<>\"%zz%41")
case("esc-url", "<a href=\"/x?q={{.}}&r={{.}}\">x</a>", "a b&c=d/中'()")
case("esc-url", "<a href=\"{{.}}{{.}}\">x</a>", "javascript:x")
case("esc-url", "<a href={{.}}>x</a>", "a b")
case("esc-url", "<a href=x{{.}}>", "a b")
case("esc-url", "<a href=\"{{.}}\">", {"$html": "javascript:x"})
case("esc-url", "<a href=\"{{.}}\">", None)
case("esc-url", "<a href=\"{{.}}\">", "HTTPS://x")
case("esc-url", "<a href=\"{{.}}\">", "mailto:a@b")
case("esc-url", "<a href=\"{{.}}\">", "/a:b")
case("esc-url", "<a href=\"{{.}}\">", "tel:1")
case("esc-url", "<a href=\"{{.}}\">", " javascript:x")
case("esc-url", "<a href=\"{{.}}\">", "!#$&*+,/:;=?@[]~_.-` {}|^\\")
case("esc-url", "<a href=\"x?{{.}}\">", "!#$&*+,/:;=?@[]~_.-` {}|^\\")
case("esc-url", "<a href=\"x#{{.}}\">", "a b")
case("esc-url", "<a href=\"http://a/%E4%b8{{.}}\">", "%41")
case("esc-url", "<a href=\"x?a={{.}}\">", {"$html": "a b"})
case("esc-url", "<a data-href=\"{{.}}\" xlink:href=\"{{.}}\" my-url=\"{{.}}\" onmouseover=\"{{.}}\" src=\"{{.}}\">", "javascript:x")
case("esc-url", "<img srcset=\"{{.}}\">", "/a.png 1x, javascript:x 2x")
case("esc-url", "<img srcset=\"{{.}}\">", "a.png, b.png 2x, c d e")
case("esc-url", "<a href=\"{{.Articleurl}}{{.ID}}\">{{.Name}}</a>", {"Articleurl": {"$html": "/news?id="}, "ID": "34", "Name": "标题"})
case("esc-url", "<a href=\"/list?w={{.Wordid}}&d={{.Domainid}}&page={{.P}}\">", {"Wordid": "3", "Domainid": "5", "P": 2})

# --- escaping: JavaScript --------------------------------------------------------
case("esc-js", "<script>var a={{.a}},b={{.b}},c={{.c}},d={{.d}},e={{.e}},f={{.f}};</script>",
     {"a": "x<y\"'&\u2028中文\u0001", "b": 42, "c": 1.5, "d": True, "e": None, "f": [1, "a"]})
case("esc-js", "<script>var s=\"{{.}}\";var t='{{.}}';var r=/{{.}}/;</script>", "a\"b'c\\d</script>\n\t\u0001\u000b+ 中 =")
case("esc-js", "<script>var s=\"{{.}}\"</script>", "`\u0000\u001f\u007f\u2028&")
case("esc-js", "<script>var x=`{{.}}`;</script>", "a")
case("esc-js", "<script>var a={{.}};</script>", "a/b`${x}</script>")
case("esc-js", "<script>var a={{.}};</script>", {"A": 1.5e-7, "B": 1e21, "C": 123456789.0, "D": {"$html": "<b>"}, "E": {"y": 1, "x": []}})
case("esc-js", "<script>var r=/{{.}}/;</script>", "a.b*c$(x)[y]{z}|^?+-")
case("esc-js", "<script>var r=/{{.}}/;</script>", "")
case("esc-js", "<script>{{.}}</script>", {"$html": "<b>"})
case("esc-js", "<script>a/*x*/b // c {{.}}\nd</script>", "x")
case("esc-js", "<script>x<!--y-->z</script>", None)
case("esc-js", "<script>var s=\"</script>\";{{.}}", "x")
case("esc-js", "<script>var s=\"x\";</SCRIPT >{{.}}", "<")
case("esc-js", "<script>x = a / {{.}} / 2</script>", "a")
case("esc-js", "<script>x = return / {{.}} / 2</script>", "a")
case("esc-js", "<script>x = ( / {{.}} / 2</script>", "a")
case("esc-js", "<script>x = a++ / {{.}} / 2</script>", "a")
case("esc-js", "<script>x = 1.5 / {{.}}/</script>", "a")
case("esc-js", "<script>x = /a[/]b/ + {{.}}</script>", "a")
case("esc-js", "<a onclick=\"f({{.}})\">x</a>", "a\"b")
case("esc-js", "<a onclick=\"x('{{.}}')\">", "a'b")
case("esc-js", "<a onclick='x(\"{{.}}\")'>", "a'b")
case("esc-js", "<a onclick=\"var x = 1 / {{.}}\">", "a")
case("esc-js", "<script>var list = {{.}};</script>", [{"Name": "标题", "ID": "1"}, {"Name": "b", "ID": "2"}])
case("esc-js", "<script>{{if .}}var a = 1{{else}}var a = 'x'{{end}}; a / {{.}}</script>", True)

# --- escaping: CSS ------------------------------------------------------------------
case("esc-css", "<div style=\"color: {{.}}\">x</div>", "red")
case("esc-css", "<div style=\"color: {{.}}\">x</div>", "expression(alert(1))")
case("esc-css", "<div style=\"{{.}}\">", "color: red; width: 10px")
case("esc-css", "<div style=\"x:{{.}}\">", "10px !important, #abc -moz-x _a 1.5em")
case("esc-css", "<div style=\"x:{{.}}\">", "url(x)")
case("esc-css", "<div style=\"x:{{.}}\">", "a/*b")
case("esc-css", "<div style=\"x:{{.}}\">", "a<b")
case("esc-css", "<div style=\"x:{{.}}\">", "a:b")
case("esc-css", "<div style=\"x:{{.}}\">", "a--b")
for v in ("-moz-binding", "-MOZ-Binding x", "moz-binding", "\\2d moz-binding", "e-x-p-r-e-s-s-i-o-n"):
    case("esc-css", "<div style=\"x:{{.}}\">", v)
case("esc-css", "<div style=\"x:{{.}}\">", "中")
case("esc-css", "<style>p { color: {{.}} }</style>", "#fff")
case("esc-css", "<style>p { font-family: \"{{.}}\" }</style>", "a\"b<c 中")
case("esc-css", "<style>p{x:\"{{.}}\"}</style>", "a\"x\"1 b\\ c;(){}<>&'+/=\n\t\r\u0000中")
case("esc-css", "<style>p { background: url({{.}}) }</style>", "javascript:x")
case("esc-css", "<style>a { background: url(\"{{.}}\") } b { x: '{{.}}' }</style>", "javascript:a b")
case("esc-css", "<style>a { background: URL( '{{.}}' ) }</style>", "/a b?c d")
case("esc-css", "<a style=\"background: url('{{.}}')\">", "/a b")
case("esc-css", "<style>a/*x*/b</style>", None)

# --- ambiguous and broken contexts (errors at load) -----------------------------------
case("esc-errors", "{{if .}}<a href=\"{{else}}<b>{{end}}", True)
case("esc-errors", "<a href=\"{{if .}}/a{{else}}/b?{{end}}{{.}}\">", True)
case("esc-errors", "<a href=\"", None)
case("esc-errors", "<a href=\"{{.}}", "x")
case("esc-errors", "<script>var x = 1", None)
case("esc-errors", "{{range .}}<a{{end}}", [1])
case("esc-errors", "{{.X | html | print}}", {"X": 1})
case("esc-errors", "<a b=\"{{.}}\" c=\"x\" {{.}}=y>", "a")

# --- a set of files ----------------------------------------------------------------
case("set", "", name="m", files=[["a.html", "{{define \"x\"}}A{{end}}"], ["b.html", "{{define \"x\"}}B{{end}}"], ["m", "{{template \"x\"}}"]])
case("set", "", name="b.html", files=[["a.html", "{{define \"b.html\"}}A{{end}}"], ["b.html", "B"]])
case("set", "", name="b.html", files=[["a.html", "{{define \"b.html\"}}A{{end}}"], ["b.html", "  "]])
case("set", "", name="a.html", files=[["a.html", "{{define \"x\"}}{{end}}{{define \"x\"}}B{{end}}{{template \"x\"}}"]])
case("set", "", name="a.html", files=[["a.html", "{{define \"x\"}}A{{end}} "]])
case("set", "", name="a.html", files=[["a.html", "<script>{{template \"b.html\" .}}</script>"], ["b.html", "{{.}}"]], data="x<")
case("set", "", name="a.html", files=[["a.html", "<a href=\"{{template \"b.html\" .}}\">{{template \"b.html\" .}}"], ["b.html", "{{.}}"]], data="javascript:1")
case("set", "", name="a.html", files=[["a.html", "{{define \"r\"}}{{if .}}<b>{{template \"r\" 0}}</b>{{end}}{{end}}{{template \"r\" 1}}"]])
case("set", "", name="a.html", files=[["a.html", "ok"], ["b.html", "<a href=\"{{.}}"]], data=1)
case("set", "", name="b.html", files=[["a.html", "ok"], ["b.html", "<a href=\"{{.}}"]], data=1)
case("set", "", name="b.html", files=[["a.html", "{{define \"z\"}}<a href=\"{{end}}ok"], ["b.html", "{{template \"z\"}}"]], data=1)
case("set", "", name="index.html",
     files=[["header.html", "<head><title>{{.header.Title}}</title><meta name=\"keywords\" content=\"{{.header.Keywords}}\"></head>"],
            ["index.html", "<html>{{template \"header.html\" .}}<body>{{.bannerad}}\n{{range .thesorts}}<a href=\"/list?w={{.Wordid}}&d={{.Domainid}}\">{{.Sortname}}</a>{{end}}\n"
                           "{{range .indexlist}}<li><a href=\"{{$.Articleurl}}{{.ID}}\" title=\"{{.Name}}\">{{.Name}}</a> {{.Date}}</li>{{end}}</body></html>"]],
     data={"header": {"Title": "站点 <1>", "Footer": "f", "Keywords": "甲,乙"}, "bannerad": {"$html": "<div class=\"ad\">广告</div>"},
           "thesorts": [{"Wordid": "3", "Domainid": "1", "Sortname": "分类"}], "Articleurl": {"$html": "/news?id="},
           "indexlist": [{"Name": "文章 & 标题", "ID": "9", "Date": "2024-01-02"}]})

# --- found by random differential runs ----------------------------------------------
case("regress", "<script>a/*x*/b/*x\ny*/c/*x{{.}}y*/d//e{{.}}\nf</script>", "v")
case("regress", "<script>a /*x</script>b", None)
case("regress", "<script>a /*x{{.}}</script>b", "v")
case("regress", "<style>a/*x\ny*/b/*x{{.}}y*/c</style>", "v")
case("regress", "<a onclick=\"a/*x*/b\">", None)
case("regress", "<div style=\"x:{{.}}\">", "a\\62 c")
case("regress", "<div style=\"x:{{.}}\">", "\\u2028")
case("regress", "<div style=\"x:{{.}}\">", "a\\")
case("regress", "<div style=\"x:{{.}}\">", "\u0000")
case("regress", "<style>a { x: url(a b {{.}}) }</style>", "c d")
case("regress", "<style>p { x: \"{{.}}\" }</style>", "a:b)")
case("regress", "<a onclick=\"f({{.S | html}})\">", {"S": "\u0000<"})
case("regress", "<a href=\"{{.S | html}}\">", {"S": "\u0000<"})
case("regress", "<div style=\"background: url({{.S | urlquery}})\">x</div>", {"S": "foo:bar"})
case("regress", "<a title={{.S | html}}>", {"S": "x"})
case("regress", "<p>{{.H | html}}</p>", {"H": {"$html": "<b>"}})
case("regress", "<a title={{printf \"%q\" .}}>", -5)
case("regress", "<a title={{.}}>", "\ufffd\ufdd0")
case("regress", "{{printf \"%T %T %T %T %T\" .S .N .F .L .H}}", {"S": "s", "N": 1, "F": 1.5, "L": [], "H": {"$html": "h"}})
case("regress", "<a href={{with .}}{{.}}{{else}}W{{end}}>x</a>", "x")
case("regress", "<a {{.}}<>x</a>", "b")
case("regress", "<a href=\"/x\"x y{{.}}'>", "a")
case("regress", "<div style=\"background: url(\")\">x</div>", None)
case("regress", "<script>var r = /{{.}}\\{{.}}/;</script>", "a")
case("regress", "<script>var r = /{{.}}`/;</script>", "`")
case("regress", "<style>a {{if .}}中url({{end}}</style>", True)
case("regress", "{{printf \"%x|%X|%b|%x|%x|%x|%.2x|%.0x|%+x|%.1x\" 1000.0 1000.0 2.5 0.0 -1.5 5e-324 1000.0 1.5 2.0 1.96875}}")
case("regress", "<iframe srcdoc=\"{{.}}\"></iframe><track srclang=\"{{.}}\"><a uri=\"{{.}}\" on=\"{{.}}\" data-onclick=\"{{.}}\">", "javascript:x")
case("regress", "{{.}}|{{printf \"%v %g %e %f %.3g %8.2f %G %.0f\" .F .F .F .F .F .F .F .F}}<script>var a={{.F}},b={{.}};</script>",
     {"F": -2.589546667085065e16, "G": [-9.88581741099214e20, 5.968778811548521e21, 1e-7, 0.1, 123456789.125]})
case("regress", "{{html nil}}|{{html .Z 1}}|{{urlquery nil}}|{{js nil \"s\" false}}|{{js .Z .N}}|{{.Z | html}}", {"Z": None, "N": 3})
case("regress", "<script>{{html nil}}|{{html .Z 1}}</script><a href=\"?q={{urlquery .Z 1}}\">", {"Z": None})
case("regress", "{{.F | html true true}}|{{\"\" | html .N (len)}}|{{(html .Z)}}", {"F": 2.5, "N": 1, "Z": None})
case("regress", "{{printf \"%#v|%#v|%#v|%#v|%#v\" \"s\" 1 .L .Z .M}}", {"L": [1, "a", None], "Z": None, "M": {"k": None}})
case("regress", "{{printf \"%e|%+d|%05d|%-10v|\" 16 .L (js) .M}}", {"L": [1, 2.5, None], "M": {"k": None}})
case("regress", "<script type=\"text/template\">x{{.}}y</script>", "<b> & \"")
case("regress", "<script type=\"text/javascript; charset=utf-8\">x={{.}}</script>", "<b>")
case("regress", "<script type=''>x{{.}}y</script>", "a&b")
case("regress", "<script type=\"application/ld+json\">{{.}}</script>", {"Name": "n"})
case("regress", "<script {{if .}}type=\"?\"{{end}}>var a = {{.}};</script>", True)
case("regress", "<a url({{.}}{{if .}}/{{end}}>x</a>", "v")

# --- the kernel's list and article pages ----------------------------------------------
case("pages", "", name="list.html",
     files=[["list.html", "<h1>{{.Nowsort}}</h1>{{range .thelist}}<li><a href=\"{{$.Articleurl}}{{.ID}}\">{{.Name}}</a></li>{{end}}\n"
                          "<div class=\"pages\">{{with .paginator}}<a href=\"/list?w={{$.w}}&d={{$.d}}&page={{.firstpage}}\">上一页</a>"
                          "{{range .pages}}<a href=\"/list?w={{$.w}}&amp;d={{$.d}}&page={{.}}\"{{if eq . $.paginator.currpage}} class=\"on\"{{end}}>{{.}}</a>{{end}}"
                          "<a href=\"/list?w={{$.w}}&d={{$.d}}&page={{.lastpage}}\">下一页</a> 共{{.totalpages}}页{{end}}</div>"]],
     data={"Nowsort": "新闻<资讯>", "Articleurl": {"$html": "/news?id="}, "w": "3", "d": "5\" onmouseover=\"x",
           "thelist": [{"Name": "标题一", "ID": "1", "Date": "2024"}],
           "paginator": {"pages": [2, 3, 4, 5, 6], "totalpages": 10, "firstpage": 3, "lastpage": 5, "currpage": 4}})
case("pages", "", name="content.html",
     files=[["content.html", "<title>{{.txt.Title}} - {{.header.Title}}</title><h1>{{.txt.Title}}</h1><p>{{.txt.Date}} {{.txt.Sortname}}</p>"
                             "<div class=\"c\">{{.content}}</div>{{.contentad}}"
                             "{{if .txt.Is_reprint}}<p>转载自 <a href=\"{{.txt.Reprint_url}}\">{{.txt.Reprint_url}}</a></p>{{end}}"
                             "{{if .txt.Pre}}<a href=\"{{.Articleurl}}{{.txt.Preid}}\">{{.txt.Pretitle}}</a>{{else}}没有了{{end}}"
                             "{{if .txt.Next}}<a href=\"{{.Articleurl}}{{.txt.Nextid}}\">{{.txt.Nexttitle}}</a>{{else}}没有了{{end}}"
                             "<script>var aid = {{.txt.Nextid}}, rep = {{.txt.Is_reprint}};</script>"]],
     data={"header": {"Title": "站点"}, "Articleurl": {"$html": "/news?id="}, "content": {"$html": "<p>正文 &amp; <b>加粗</b></p>"},
           "contentad": {"$html": "<div>广告</div>"},
           "txt": {"Title": "文章 \"引号\"", "Date": "2024-05-01", "Txt": "x", "Is_reprint": True, "Reprint_url": "javascript:alert(1)",
                   "Sortname": "分类", "Wordid": "3", "Domainid": "5", "Pre": False, "Pretitle": "", "Preid": "",
                   "Next": True, "Nexttitle": "下一篇 <b>", "Nextid": "46"}})


# --- data as a Go program reads a JSON file (quillon-render --maps) ------------
def map_case(group, tmpl, data):
    CASES.append({"group": group, "files": [["t", tmpl]], "name": "t", "mapdata": data})


map_case("go-maps", "{{.Title}}|{{.Missing}}|{{.Sub.Name}}|{{with .Sub}}{{.Other}}{{end}}", {'Title': '标题', 'Sub': {'Name': '名'}})
map_case("go-maps", "{{.}}", {'B': 1, 'A': 'x', 'C': [1.5, None, True]})
map_case("go-maps", "{{range $k, $v := .}}{{$k}}={{$v}};{{end}}", {'B': 2, 'A': 1, 'a': 3})
map_case("go-maps", "{{.N}} {{printf \"%d\" .N}} {{.Big}}", {'N': 3, 'Big': 1234567})
map_case("go-maps", "{{.H}}|{{if .Empty}}y{{else}}n{{end}}", {'H': {'$html': '<b>'}, 'Empty': {}})


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    oracle = subprocess.run(["go", "run", "."], cwd=os.path.join(here, "oracle"), input=json.dumps(CASES).encode(),
                            capture_output=True, check=True, env=dict(os.environ, GOFLAGS="-mod=mod"))
    results = json.loads(oracle.stdout)
    for c, r in zip(CASES, results):
        if r["ok"]:
            c["want"] = r["out"]
        else:
            c["error"] = r["err"]
    with open(os.path.join(here, "cases.json"), "w", encoding="utf-8") as f:
        json.dump(CASES, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print(f"{len(CASES)} cases written", file=sys.stderr)


if __name__ == "__main__":
    main()
