// The Pi extension and the oh-my-pi hook: both register three handlers on the agent's
// interface and run the marker commands through the agent's own runner.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { WAITING, WORKING, asWindows, fakeQv, freshDir, loadAsset, readRuns, withEnv, writeFake } from "./support.mjs";

// The agent's side: `on` keeps the handlers, `exec` runs the program as the agent would
// (no shell, in the given directory) or fails the way the test asks.
function fakeAgent({ exec } = {}) {
  const handlers = new Map();
  const calls = [];
  return {
    handlers,
    calls,
    on(name, handler) {
      assert.ok(!handlers.has(name), `${name} registered twice`);
      handlers.set(name, handler);
    },
    exec(program, args, options) {
      calls.push({ program, args, options });
      if (exec) return exec(program, args, options);
      return new Promise((resolve) => {
        execFile(program, args, { cwd: options?.cwd }, (error, stdout, stderr) =>
          resolve({ code: error ? (typeof error.code === "number" ? error.code : 1) : 0, stdout, stderr }));
      });
    },
    emit(name, ctx) {
      return handlers.get(name)({ type: name }, ctx);
    },
  };
}

const TEXTS = [
  { file: "pi_extension.ts", settled: "agent_settled" },
  { file: "omp_hook.ts", settled: "agent_end" },
];

for (const { file, settled } of TEXTS) {
  describe(file, async () => {
    const factory = await loadAsset(file);
    const events = ["agent_start", settled, "session_shutdown"];

    it("sets and clears the markers in the context's directory", async () => {
      const qv = fakeQv();
      const restore = withEnv(qv.env);
      try {
        const agent = fakeAgent();
        assert.equal(factory(agent), undefined);
        assert.deepEqual([...agent.handlers.keys()].sort(), [...events].sort());
        const worktree = freshDir("worktree");
        const other = freshDir("other");
        assert.equal(await agent.emit("agent_start", { cwd: worktree }), undefined);
        await agent.emit(settled, { cwd: worktree });
        await agent.emit("session_shutdown", { cwd: other });
        assert.deepEqual(qv.runs(), [
          { prog: "qv", cwd: worktree, args: ["config", "state", "marker", "set", WORKING], overlap: false },
          { prog: "qv", cwd: worktree, args: ["config", "state", "marker", "set", WAITING], overlap: false },
          { prog: "qv", cwd: other, args: ["config", "state", "marker", "clear"], overlap: false },
        ]);
        assert.deepEqual(agent.calls.map((c) => [c.program, c.options]), [
          [qv.bin, { cwd: worktree }],
          [qv.bin, { cwd: worktree }],
          [qv.bin, { cwd: other }],
        ]);
      } finally {
        restore();
      }
    });

    it("runs `qv` from PATH when QUORVEL_BIN is unset or empty", async () => {
      const qv = fakeQv();
      for (const bin of [undefined, ""]) {
        const restore = withEnv({ ...qv.env, QUORVEL_BIN: bin, PATH: `${qv.dir}${path.delimiter}${process.env.PATH}` });
        try {
          const agent = fakeAgent();
          factory(agent);
          await agent.emit("agent_start", { cwd: qv.dir });
          assert.equal(agent.calls[0].program, "qv");
        } finally {
          restore();
        }
      }
      assert.equal(qv.runs().length, 2);
    });

    // Whatever goes wrong, the handler settles quietly.
    const failures = [
      { name: "a failing qv", fake: { exit: 3, stderr: "boom" } },
      { name: "a missing program", bin: "/nonexistent/qv" },
      { name: "a runner that throws", exec: () => { throw new Error("exec broke"); } },
      { name: "a runner that rejects", exec: () => Promise.reject(new Error("exec broke")) },
      { name: "no context", ctx: undefined },
      { name: "a context without cwd", ctx: {} },
      { name: "a directory that does not exist", ctx: { cwd: "/nonexistent/worktree" } },
    ];
    for (const failure of failures) {
      it(`ignores ${failure.name}`, async () => {
        const qv = fakeQv(failure.fake);
        const restore = withEnv({ ...qv.env, ...(failure.bin ? { QUORVEL_BIN: failure.bin } : {}) });
        try {
          const agent = fakeAgent({ exec: failure.exec });
          factory(agent);
          const ctx = "ctx" in failure ? failure.ctx : { cwd: qv.dir };
          for (const event of events) assert.equal(await agent.emit(event, ctx), undefined);
          assert.equal(agent.calls.length, 3);
        } finally {
          restore();
        }
      });
    }

    // On Windows the program is looked up on PATH: `git-qv.exe` anywhere wins, else the first
    // `qv.exe` decides unless it lies below WindowsApps. A listed `git-qv.exe` is a runnable
    // stand-in, and a runnable `qv` (a name the lookup does not look for) ends PATH, so what
    // the answer runs shows in the log.
    const lookups = [
      { name: "qv.exe on PATH", dirs: [["tools", ["qv.exe"]]], want: "qv" },
      { name: "git-qv.exe after qv.exe", dirs: [["a", ["qv.exe"]], ["b", ["git-qv.exe"]]], want: "git-qv.exe" },
      { name: "qv.exe only below WindowsApps", dirs: [["WindowsApps", ["qv.exe"]]], want: null },
      { name: "the first qv.exe below windowsapps", dirs: [["x/windowsapps/y", ["qv.exe"]], ["c", ["qv.exe"]]], want: null },
      { name: "a dangling link named qv.exe", dirs: [["d", ["qv.exe->missing"]]], want: "qv" },
      { name: "no qv at all", dirs: [["e", []]], want: null },
    ];
    for (const lookup of lookups) {
      it(`on Windows, finds ${lookup.want ?? "nothing"} with ${lookup.name}`, async () => {
        const qv = fakeQv();
        const root = freshDir("win");
        const dirs = lookup.dirs.map(([sub, entries]) => {
          const dir = path.join(root, sub);
          fs.mkdirSync(dir, { recursive: true });
          for (const entry of entries) {
            const [name, target] = entry.split("->");
            if (target) fs.symlinkSync(path.join(dir, target), path.join(dir, name));
            else if (name === "git-qv.exe") writeFake(dir, name);
            else fs.writeFileSync(path.join(dir, name), "");
          }
          return dir;
        });
        const standIn = path.join(root, "stand-in");
        fs.mkdirSync(standIn);
        writeFake(standIn, "qv");
        const restore = withEnv({ ...qv.env, QUORVEL_BIN: undefined });
        try {
          const agent = fakeAgent();
          factory(agent);
          await asWindows(["", ...dirs, standIn], () => agent.emit("agent_start", { cwd: root }));
          assert.deepEqual(agent.calls.map((c) => c.program), lookup.want === null ? [] : [lookup.want]);
          assert.deepEqual(readRuns(qv.log).map((r) => r.prog), lookup.want === null ? [] : [lookup.want]);
        } finally {
          restore();
        }
      });
    }

    it("on Windows, takes QUORVEL_BIN before PATH", async () => {
      const qv = fakeQv();
      const restore = withEnv(qv.env);
      try {
        const agent = fakeAgent();
        factory(agent);
        await asWindows([], () => agent.emit("session_shutdown", { cwd: qv.dir }));
        assert.deepEqual(qv.runs().map((r) => r.args), [["config", "state", "marker", "clear"]]);
      } finally {
        restore();
      }
    });
  });
}
