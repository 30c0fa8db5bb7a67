#!/usr/bin/env python3
"""The kernel end to end: the built Quillon on a free loopback port against a
fresh database holding the demo site group, driven over HTTP and by headless
Chromium (through chromedriver's WebDriver protocol).

  kernel_e2e.py --kernel build/src/kernel/app/Quillon --source .

Checks start-up and stop (console lines, SIGTERM, the failures that end the
process at start with one line), then loads the home page of each demo site, follows a
category link, the pager and an article link, and the neighbour links of the
article, with no console error in the browser; screenshots go to
var/e2e/screenshots/. Exits 77 (skipped) when Chromium or the test database
is not available.
"""
import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

SKIP = 77
DEMO_SITES = {"12": "小城生活志", "13": "茶与书", "21": "周末去哪儿"}
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Database:
    """A fresh database on the private server, from var/db/test-dsn."""

    def __init__(self, source):
        dsn_file = os.path.join(source, "var", "db", "test-dsn")
        if not os.path.exists(dsn_file):
            print("no var/db/test-dsn: start the database with scripts/db start")
            sys.exit(SKIP)
        dsn = open(dsn_file).read().strip()  # user:pass@tcp(host:port)/
        self.dsn = dsn
        user_pass, rest = dsn.rsplit("@tcp(", 1)
        self.user, self.password = user_pass.split(":", 1)
        hostport = rest.split(")", 1)[0]
        self.host, self.port = hostport.rsplit(":", 1)
        self.name = "quillon_e2e_%d" % os.getpid()

    def run(self, sql, database=None):
        cmd = ["mariadb", "--no-defaults", "-u", self.user, "-h", self.host, "-P", self.port, "-N", "-B"]
        if database:
            cmd.append(database)
        env = dict(os.environ, MYSQL_PWD=self.password)
        out = subprocess.run(cmd, input=sql, capture_output=True, text=True, env=env)
        if out.returncode != 0:
            raise RuntimeError("mariadb: " + out.stderr)
        return out.stdout

    def create(self, schema_files, port):
        self.run("DROP DATABASE IF EXISTS `%s`; CREATE DATABASE `%s` CHARACTER SET utf8mb4 "
                 "COLLATE utf8mb4_unicode_ci;" % (self.name, self.name))
        sql = "SET @port=%d;\n" % port
        for f in schema_files:
            sql += open(f, encoding="utf-8").read() + "\n"
        self.run(sql, self.name)

    def drop(self):
        self.run("DROP DATABASE IF EXISTS `%s`;" % self.name)

    def connection_string(self):
        return "%s%s?charset=utf8" % (self.dsn, self.name)


class Kernel:
    """The kernel in a working folder of its own."""

    def __init__(self, binary, folder, port):
        self.binary, self.folder, self.port = binary, folder, port
        self.proc = None

    def start(self):
        self.out = open(os.path.join(self.folder, "stdout.log"), "wb")
        self.err = open(os.path.join(self.folder, "stderr.log"), "wb")
        env = dict(os.environ, QUILLON_LISTEN="127.0.0.1:%d" % self.port)
        self.proc = subprocess.Popen([self.binary], cwd=self.folder, env=env, stdout=self.out, stderr=self.err)

    def stdout(self):
        return open(os.path.join(self.folder, "stdout.log"), "rb").read().decode("utf-8", "replace")

    def stderr(self):
        return open(os.path.join(self.folder, "stderr.log"), "rb").read().decode("utf-8", "replace")

    def get(self, path, host, agent=None):
        headers = {"Host": host}
        if agent:
            headers["User-Agent"] = agent
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read().decode("utf-8", "replace"), dict(r.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode("utf-8", "replace"), dict(e.headers)

    def wait_ready(self, host, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                if self.get("/", host)[0] == 200:
                    return True
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                pass
            time.sleep(0.1)
        return False

    def stop(self, timeout=5):
        """SIGTERM; returns (exit code, seconds taken) or (None, timeout)."""
        if self.proc is None or self.proc.poll() is not None:
            return (self.proc.returncode if self.proc else None), 0.0
        t0 = time.time()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, timeout
        return code, time.time() - t0


def make_folder(base, name, source, connection_string, templates=True):
    folder = os.path.join(base, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if templates:
        shutil.copytree(os.path.join(source, "templates"), os.path.join(folder, "templates"))
    else:
        os.makedirs(os.path.join(folder, "templates"))
    shutil.copytree(os.path.join(source, "static"), os.path.join(folder, "static"))
    if connection_string is not None:
        with open(os.path.join(folder, "config.txt"), "w") as f:
            f.write(connection_string + "\r\n")
        os.chmod(os.path.join(folder, "config.txt"), 0o600)
    return folder


class Browser:
    """Headless Chromium through chromedriver's WebDriver endpoints."""

    ELEMENT = "element-6066-11e4-a52f-4a5ed9ffaa2b"

    def __init__(self, folder):
        self.port = free_port()
        self.log = open(os.path.join(folder, "chromedriver.log"), "wb")
        self.driver = subprocess.Popen(["chromedriver", "--port=%d" % self.port], stdout=self.log, stderr=self.log)
        deadline = time.time() + 15
        while True:
            try:
                self._call("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": shutil.which("chromium") or "/usr/bin/chromium",
                "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,1000", "--host-resolver-rules=MAP *.localhost 127.0.0.1",
                         "--no-first-run", "--disable-extensions"],
            },
            "goog:loggingPrefs": {"browser": "ALL"},
        }}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError("webdriver %s %s: %s" % (method, path, e.read()[:300]))

    def s(self, method, path, body=None):
        return self._call(method, "/session/%s%s" % (self.session, path), body)

    def open(self, url):
        self.s("POST", "/url", {"url": url})

    def url(self):
        return self.s("GET", "/url")

    def title(self):
        return self.s("GET", "/title")

    def _id(self, e):
        # The W3C key, the legacy one, or whatever single key this driver uses.
        return e.get(self.ELEMENT) or e.get("ELEMENT") or next(iter(e.values()))

    def find(self, css):
        return self._id(self.s("POST", "/element", {"using": "css selector", "value": css}))

    def find_all(self, css):
        return [self._id(e) for e in self.s("POST", "/elements", {"using": "css selector", "value": css})]

    def text(self, element):
        return self.s("GET", "/element/%s/text" % element)

    def click(self, element):
        self.s("POST", "/element/%s/click" % element, {})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))

    def resize(self, width, height):
        self.s("POST", "/window/rect", {"width": width, "height": height})

    def console_errors(self):
        entries = self.s("POST", "/se/log", {"type": "browser"}) or []
        return [e["message"] for e in entries if e.get("level") == "SEVERE"]

    def close(self):
        try:
            self.s("DELETE", "")
        finally:
            self.driver.terminate()
            self.driver.wait(10)


def browser_checks(kernel, db, shots):
    base = "http://demo%s.localhost:" + str(kernel.port) + "/"
    b = Browser(os.path.dirname(shots))
    try:
        def page_ok(name, shot):
            b.screenshot(os.path.join(shots, shot))
            errors = b.console_errors()
            check(not errors, "%s: no console errors %s" % (name, errors if errors else ""))

        for layout, title in DEMO_SITES.items():
            b.open(base % layout)
            check(b.title() == title, "home %s: title %r" % (layout, b.title()))
            cards = b.find_all("main .card")
            check(len(cards) >= 4, "home %s: %d category blocks" % (layout, len(cards)))
            page_ok("home " + layout, "home%s.png" % layout)

        # Layout 12: a category from the navigation, its second page, an
        # article, then the article's neighbour.
        b.open(base % "12")
        link = b.find(".site-nav a[href^='/list']")
        name = b.text(link)
        b.click(link)
        check("/list?w=" in b.url(), "category link leads to %s" % b.url())
        check(b.text(b.find(".page-title")) == name, "list page shows the category %r" % name)
        check(len(b.find_all(".content .link-list li")) == 30, "list page shows 30 articles")
        page_ok("list", "list.png")

        pages = [e for e in b.find_all(".pager a") if b.text(e) == "2"]
        if check(len(pages) == 1, "pager offers page 2"):
            b.click(pages[0])
            check("page=2" in b.url(), "pager leads to %s" % b.url())
            check(b.text(b.find(".pager__current")) == "2", "page 2 is marked current")
            page_ok("list page 2", "list-page2.png")

        article = b.find(".content .link-list a")
        title = b.text(article)
        b.click(article)
        check("/news?id=" in b.url() and "www.demo12.localhost" in b.url(), "article link leads to %s" % b.url())
        check(b.text(b.find(".article__title")) == title, "article page shows %r" % title)
        check(len(b.text(b.find(".article__body"))) > 50, "article body is shown")
        page_ok("article", "article.png")

        neighbours = b.find_all(".article__nav a")
        if check(len(neighbours) >= 1, "article has a neighbour link"):
            before = b.url()
            b.click(neighbours[0])
            check(b.url() != before and "/news?id=" in b.url(), "neighbour link leads to %s" % b.url())
            page_ok("neighbour article", "article-neighbour.png")

        # A repost on the layout-21 site shows its source; then the article
        # page on a phone-sized window.
        repost = db.run("SELECT a.`id` FROM `article` a JOIN `domains` d ON d.`id`=a.`domain_id` "
                        "WHERE d.`domain`='demo21.localhost' AND a.`is_reprint`=1 ORDER BY a.`id` LIMIT 1;",
                        db.name).strip()
        b.open("http://www.demo21.localhost:%d/read?id=%s" % (kernel.port, repost))
        source = b.find_all(".article__source a")
        check(len(source) == 1 and "demo12.localhost" in b.text(source[0]), "a repost names its source")
        b.resize(390, 844)
        page_ok("article on a phone", "article-phone.png")
    finally:
        b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--source", required=True)
    args = ap.parse_args()
    source = os.path.abspath(args.source)
    binary = os.path.abspath(args.kernel)
    base = os.path.join(source, "var", "e2e")
    shots = os.path.join(base, "screenshots")
    os.makedirs(shots, exist_ok=True)

    db = Database(source)
    port = free_port()
    try:
        db.create([os.path.join(source, "schema", "site.sql"), os.path.join(source, "schema", "demo.sql")], port)
    except RuntimeError as e:
        print(e)
        return SKIP

    running = []
    try:
        # The demo group served by a normal start.
        folder = make_folder(base, "kernel", source, db.connection_string())
        k = Kernel(binary, folder, port)
        k.start()
        running.append(k)
        ready = check(k.wait_ready("demo12.localhost"), "kernel serves the demo")
        if ready:
            # The console is written by a thread of its own, a moment later.
            deadline = time.time() + 2
            while time.time() < deadline and "□路由模块□ -> □demo21.localhost□[" not in k.stdout():
                time.sleep(0.05)
            out = k.stdout()
            check("Hello World!\n" in out, "start-up prints Hello World!")
            check("□路由模块□ -> □demo21.localhost□[" in out, "the domain refresh lists the demo domains")
            status, body, _ = k.get("/", "www.demo13.localhost:%d" % port)
            check(status == 200 and "茶与书" in body, "www. and a port in the host reach the site")
            check(k.get("/", "unknown.localhost")[0] == 404, "unknown host: 404")
            check(k.get("/nope", "demo12.localhost")[0] == 404, "unknown path: 404")
            check(k.get("/config.txt", "demo12.localhost")[0] == 404, "config.txt is not served")
            check(k.get("/static/../config.txt", "demo12.localhost")[0] in (400, 404), "no way out of /static")
            status, _, headers = k.get("/static/quillon.css", "demo12.localhost")
            check(status == 200 and headers.get("Content-Type", "").startswith("text/css"), "stylesheet served")
            check(k.get("/templates/list.html", "demo12.localhost")[0] == 200, "templates folder served")
            check(k.get("/news?id=99999999999999999999", "demo12.localhost")[0] == 400, "out-of-range id: 400")
            status, body, _ = k.get("/robots.txt", "demo12.localhost", agent="Mozilla/5.0 (compatible; Googlebot/2.1)")
            check(status == 200 and "Sitemap: http://demo12.localhost/sitemap.xml\n" in body,
                  "robots.txt names the host's sitemap")
            status, body, _ = k.get("/", "www.demo12.localhost")
            check('<link rel="canonical" href="http://www.demo12.localhost/">' in body,
                  "the default theme names the page's canonical address")
            time.sleep(0.2)
            out = k.stdout()
            check("unknown.localhost\n" in out, "the host of each page request is printed")
            check('| 404 |' in out and '"/nope"' in out, "the request log shows status and path")
            if shutil.which("chromedriver") and (shutil.which("chromium") or os.path.exists("/usr/bin/chromium")):
                browser_checks(k, db, shots)
            else:
                print("skip browser checks: chromium or chromedriver missing")
        code, took = k.stop()
        check(code == 0 and took < 3, "SIGTERM ends the kernel cleanly (code %s in %.2fs)" % (code, took))
        if ready:
            visits = db.run("SELECT CONCAT(`crawler`,'=',SUM(`hits`)) FROM `crawler_visits` GROUP BY `crawler`;",
                            db.name).strip()
            check(visits == "googlebot=1", "the stop writes the crawler visits counted (%r)" % visits)

        # config.txt missing: the init message without a line break, then the
        # start ends with one line saying why.
        folder = make_folder(base, "no-config", source, None)
        k = Kernel(binary, folder, free_port())
        k.start()
        running.append(k)
        try:
            code = k.proc.wait(20)
        except subprocess.TimeoutExpired:
            k.proc.kill()
            code = None
        check(code == 1 and k.stdout() == "init这里出错咯" and k.stderr().startswith("Quillon: cannot start: config.txt"),
              "missing config.txt: the init message, one line, code 1 (code %s, %r)" % (code, k.stderr()[:120]))

        # The templates folder empty, or a template that does not parse: the
        # process ends at start with the engine's message.
        for name, setup, expect in (
                ("empty-templates", lambda f: None, "holds no files"),
                ("broken-template", lambda f: open(os.path.join(f, "templates", "bad.html"), "w").write("{{if}}"),
                 "bad.html")):
            folder = make_folder(base, name, source, db.connection_string(), templates=False)
            setup(folder)
            k = Kernel(binary, folder, free_port())
            k.start()
            running.append(k)
            try:
                code = k.proc.wait(20)
            except subprocess.TimeoutExpired:
                k.proc.kill()
                code = None
            check(code == 1 and expect in k.stderr(), "%s: ends at start with %r (code %s)" %
                  (name, k.stderr().strip()[:120], code))

        # The port is taken: the process ends with one line naming it.
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            folder = make_folder(base, "port-busy", source, db.connection_string())
            k = Kernel(binary, folder, busy.getsockname()[1])
            k.start()
            running.append(k)
            try:
                code = k.proc.wait(20)
            except subprocess.TimeoutExpired:
                k.proc.kill()
                code = None
            check(code == 1 and "cannot listen on 127.0.0.1:%d" % busy.getsockname()[1] in k.stderr(),
                  "busy port: ends with %r (code %s)" % (k.stderr().strip()[:120], code))
    finally:
        for k in running:
            if k.proc.poll() is None:
                k.proc.kill()
                k.proc.wait()
        db.drop()

    print("screenshots in", shots)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
