#!/usr/bin/env python3
"""avsrc properties reloaded: a reload of the page (a new GET of it) shows the
page as its dialog shows itself anew, from the filter's values, not what was
typed into the old one: a cleared frequency and a refused symbol rate come
back as 11778 and 27500. Plain HTTP, on the simulated card.

Exit status 0: passed; anything else: failed (the last line says why, or
Python's traceback). Run by avsrc_PropertiesReloadTest.cpp under CTest.
"""
import argparse
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile

BOUND = 30  # seconds for any request


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what, flush=True)
    if not condition:
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--avsrc", required=True)
    avsrc = parser.parse_args().avsrc
    with tempfile.TemporaryDirectory(prefix="avsrc-reload-") as workdir:
        env = {k: v for k, v in os.environ.items() if k not in ("AVSRC_REGISTRY", "NUBO_CONFIG", "BROWSER")}
        env["AVSRC_REGISTRY"] = os.path.join(workdir, "registry.txt")
        process = subprocess.Popen([avsrc, "properties"], cwd=workdir, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", process.stdout.readline())
            check(match is not None, "avsrc prints the page's address")
            port, token = int(match.group(1)), match.group(2)

            def request(method, path, body=None):
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=BOUND)
                headers = {"Host": "127.0.0.1:%d" % port}
                if body is not None:
                    headers["Content-Type"] = "application/json"
                    body = json.dumps(body)
                connection.request(method, path + "?token=" + token, body=body, headers=headers)
                response = connection.getresponse()
                data = response.read().decode()
                connection.close()
                check(response.status == 200, "%s %s answers (%d %s)" % (method, path, response.status, data[:80]))
                return data

            def texts():
                state = json.loads(request("GET", "/api/state"))
                return {c["id"]: c.get("text") for c in state["controls"]}

            def page_values():
                page = request("GET", "/")
                return {int(i): v for i, v in re.findall(r'id="c(\d+)"[^>]*value="([^"]*)"', page)}

            before = texts()
            check(before[1025] == "11778" and before[1026] == "27500", "the page opens on the filter's tuning")
            request("POST", "/api/event", {"id": 1025, "event": "killfocus", "text": ""})
            request("POST", "/api/event", {"id": 1026, "event": "killfocus", "text": "27x"})
            typed = texts()
            check(typed[1025] == "" and typed[1026] == "27x", "the old dialog holds what was typed")
            shown = page_values()
            check(shown.get(1025) == "11778" and shown.get(1026) == "27500",
                  "a reload shows the filter's frequency and symbol rate (got %r, %r)"
                  % (shown.get(1025), shown.get(1026)))
            after = texts()
            check(after[1025] == "11778" and after[1026] == "27500", "and the state the reloaded page asks for agrees")
            state = json.loads(request("GET", "/api/state"))
            check(not state["applyEnabled"], "nothing is left to apply")
            request("POST", "/api/cancel", {})
            check(process.wait(timeout=BOUND) == 0, "Cancel ends avsrc")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
