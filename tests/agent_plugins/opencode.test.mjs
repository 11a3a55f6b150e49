// The OpenCode plug-in: its two loader entries and the worktree strategy, against the logging
// stand-in for qv and real git repositories.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { WAITING, WORKING, asWindows, fakeQv, freshDir, git, loadAsset, makeRepo, withEnv } from "./support.mjs";

const plugin = await loadAsset("opencode_plugin.ts");
const MARKER = ["config", "state", "marker"];
const set = (marker) => [...MARKER, "set", marker];
const clear = [...MARKER, "clear"];

async function withFake(options, body) {
  const qv = fakeQv(options);
  const restore = withEnv(qv.env);
  try {
    return await body(qv);
  } finally {
    restore();
  }
}

// The current loader's side: a directory, an event stream and the worktree strategies.
function fakeHost(directory) {
  const listeners = new Set();
  const strategies = new Map();
  return {
    listeners,
    strategies,
    host: {
      directory,
      events: {
        subscribe(listener) {
          listeners.add(listener);
          return () => listeners.delete(listener);
        },
      },
      worktree: { registerStrategy: (name, strategy) => strategies.set(name, strategy) },
    },
    emit(event) {
      for (const listener of [...listeners]) assert.equal(listener(event), undefined);
    },
  };
}

describe("opencode plug-in", () => {
  it("exports one object with both loader entries", () => {
    assert.equal(plugin.id, "quorvel");
    assert.equal(typeof plugin.setup, "function");
    assert.equal(typeof plugin.server, "function");
  });

  describe("setup", () => {
    it("sets markers for its own directory's events and clears on teardown", () =>
      withFake({}, async (qv) => {
        const dir = freshDir("session");
        const fake = fakeHost(dir);
        const teardown = plugin.setup(fake.host);
        assert.deepEqual([...fake.strategies.keys()], ["quorvel"]);
        assert.equal(fake.listeners.size, 1);
        fake.emit({ type: "session.status", directory: dir, properties: { status: { type: "busy" } } });
        fake.emit({ type: "session.status", directory: freshDir("elsewhere"), properties: { status: { type: "busy" } } });
        fake.emit({ type: "session.status", directory: `${dir}/`, properties: { status: { type: "idle" } } });
        fake.emit({ type: "session.idle", directory: dir });
        fake.emit({ type: "session.deleted", directory: dir });
        fake.emit({ type: "message.updated", directory: dir });
        fake.emit({ type: "session.idle" });
        fake.emit(undefined);
        await teardown();
        assert.equal(fake.listeners.size, 0, "teardown stops the subscription");
        const runs = qv.runs();
        assert.deepEqual(runs.map((r) => r.args), [set(WORKING), set(WAITING), set(WAITING), clear, clear]);
        assert.ok(runs.every((r) => r.cwd === dir && !r.overlap));
        await teardown();
        assert.equal(qv.runs().length, 5, "a second teardown does nothing");
      }));

    it("runs updates one at a time and waits for the one in progress before clearing", () =>
      withFake({ hold: WORKING }, async (qv) => {
        const dir = freshDir("session");
        const fake = fakeHost(dir);
        const teardown = plugin.setup(fake.host);
        fake.emit({ type: "session.status", directory: dir, properties: { status: { type: "busy" } } });
        fake.emit({ type: "session.idle", directory: dir });
        await teardown();
        assert.deepEqual(qv.runs().map((r) => [r.args, r.overlap]), [
          [set(WORKING), false],
          [set(WAITING), false],
          [clear, false],
        ]);
      }));

    const partialHosts = [
      { name: "no host", host: () => undefined, strategy: false },
      { name: "only worktree strategies", host: (f) => ({ worktree: f.host.worktree }), strategy: true },
      { name: "no directory", host: (f) => ({ events: f.host.events }), strategy: false },
      {
        name: "a host refusing the strategy",
        host: (f) => ({ ...f.host, worktree: { registerStrategy: () => { throw new Error("no"); } } }),
        strategy: false,
        subscribed: true,
      },
      {
        name: "a failing subscription",
        host: (f) => ({ ...f.host, events: { subscribe: () => { throw new Error("no"); } } }),
        strategy: true,
      },
    ];
    for (const partial of partialHosts) {
      it(`copes with ${partial.name}`, () =>
        withFake({}, async (qv) => {
          const fake = fakeHost(freshDir("session"));
          const teardown = plugin.setup(partial.host(fake));
          assert.equal(fake.strategies.has("quorvel"), partial.strategy);
          assert.equal(fake.listeners.size, partial.subscribed ? 1 : 0);
          await teardown();
          assert.equal(qv.runs().length, partial.subscribed ? 1 : 0);
        }));
    }
  });

  describe("server", () => {
    it("chains the markers, clears on dispose and ignores later events", () =>
      withFake({ hold: WORKING }, async (qv) => {
        const dir = freshDir("session");
        const hooks = await plugin.server({ directory: dir });
        const pending = [
          hooks.event({ event: { type: "session.status", properties: { status: { type: "idle" } } } }),
          hooks.event({ event: { type: "session.idle" } }),
          hooks.event({ event: { type: "session.deleted" } }),
          hooks.event({ event: { type: "file.edited" } }),
          hooks.event({}),
          hooks.event(undefined),
          hooks.event(null),
        ];
        assert.deepEqual(await Promise.all(pending), pending.map(() => undefined));
        await hooks.dispose();
        await hooks.event({ event: { type: "session.status" } });
        await hooks.dispose();
        const runs = qv.runs();
        assert.deepEqual(runs.map((r) => r.args), [set(WORKING), set(WAITING), clear, clear]);
        assert.ok(runs.every((r) => r.cwd === dir && !r.overlap));
      }));

    it("settles quietly when qv fails or is missing", async () => {
      for (const bin of [undefined, "/nonexistent/qv"]) {
        await withFake({ exit: 2, stderr: "no" }, async (qv) => {
          const restore = withEnv(bin ? { QUORVEL_BIN: bin } : {});
          try {
            const hooks = await plugin.server({ directory: freshDir("session") });
            assert.equal(await hooks.event({ event: { type: "session.idle" } }), undefined);
            assert.equal(await hooks.dispose(), undefined);
            assert.equal(qv.runs().length, bin ? 0 : 2);
          } finally {
            restore();
          }
        });
      }
    });
  });

  describe("worktree strategy", () => {
    const fake = fakeHost(undefined);
    plugin.setup({ worktree: fake.host.worktree });
    const strategy = fake.strategies.get("quorvel");
    const switchJson = (p) => JSON.stringify({ action: "created", path: p }) + "\n";
    const head = (source) => ["-C", source, "switch", "--no-cd", "--format=json"];
    // The stand-in for qv changes nothing, so the cases that only read share one repository.
    let shared;
    const sharedRepo = () => (shared ??= makeRepo());

    const creates = [
      { name: "a new branch", leaf: "feature", want: ["--create", "feature"] },
      { name: "a new branch from a ref", leaf: "feature", base: "main", want: ["--create", "--base=main", "feature"] },
      { name: "a ref that looks like an option", leaf: "feature", base: "--force", want: ["--create", "--base=--force", "feature"] },
      { name: "an existing branch", leaf: "existing", want: ["existing"] },
      { name: "an empty ref", leaf: "existing", base: "", want: ["existing"] },
    ];
    for (const c of creates) {
      it(`creates for ${c.name}`, () =>
        withFake({ stdout: switchJson("/wt/out") }, async (qv) => {
          const source = sharedRepo();
          const made = await strategy.create({ source, directory: `/suggested/${c.leaf}`, base: c.base });
          assert.deepEqual(made, { directory: "/wt/out" });
          assert.deepEqual(qv.runs().map((r) => r.args), [[...head(source), ...c.want]]);
        }));
    }

    // Refused before anything runs: nothing logged, and a source that is no repository would
    // have failed in git had git run.
    const refused = [
      { name: "an existing branch with a ref", leaf: "existing", base: "main", source: sharedRepo, message: /"existing".*"main"/ },
      ...["-f", "--help", "@", "^x", "pr:12", "mr:3", "a..b", "x.lock", ".hidden", "a b", "~1", "x.", "a@{1}", "q?", "s*", "[a", "a\\b", "tab\tx", ""]
        .map((leaf) => ({ name: JSON.stringify(leaf), leaf, source: () => freshDir("not-a-repo"), message: /not a usable branch name/ })),
    ];
    for (const r of refused) {
      it(`refuses ${r.name}`, () =>
        withFake({ stdout: switchJson("/wt/out") }, async (qv) => {
          const directory = r.leaf === "" ? "/" : `/suggested/${r.leaf}`;
          await assert.rejects(strategy.create({ source: r.source(), directory, base: r.base }), r.message);
          assert.deepEqual(qv.runs(), []);
        }));
    }

    const createFailures = [
      { name: "qv's trimmed stderr", fake: { exit: 1, stderr: "  ✗ Branch is checked out elsewhere \n" }, message: /^✗ Branch is checked out elsewhere$/ },
      { name: "the failure itself without stderr", fake: { exit: 1 }, message: /\S/ },
      { name: "output that is not JSON", fake: { stdout: "created\n" }, message: /JSON/ },
      { name: "JSON without a path", fake: { stdout: '{"action":"created"}' }, message: /path/ },
      { name: "git's error for a source that is no repository", fake: {}, source: () => freshDir("plain"), message: /not a git repository/ },
    ];
    for (const f of createFailures) {
      it(`fails create with ${f.name}`, () =>
        withFake(f.fake, async () => {
          const source = (f.source ?? sharedRepo)();
          await assert.rejects(strategy.create({ source, directory: "/s/feature" }), (e) => {
            assert.match(e.message, f.message);
            return true;
          });
        }));
    }

    it("reads a large answer of qv switch", () => {
      const big = JSON.stringify({ path: "/wt/big", padding: "x".repeat(3 * 1024 * 1024) });
      return withFake({ stdout: big }, async () => {
        assert.deepEqual(await strategy.create({ source: sharedRepo(), directory: "/s/big" }), { directory: "/wt/big" });
      });
    });

    it("removes a worktree with its directory after --", () =>
      withFake({}, async (qv) => {
        const wt = freshDir("wt");
        fs.writeFileSync(path.join(wt, ".git"), "gitdir: /elsewhere\n");
        const plain = freshDir("plain");
        assert.equal(await strategy.remove({ directory: plain }), undefined);
        await strategy.remove({ directory: wt });
        await strategy.remove({ directory: wt, force: true });
        const restoreCwd = process.cwd();
        process.chdir(path.dirname(wt));
        try {
          await strategy.remove({ directory: path.basename(wt) });
        } finally {
          process.chdir(restoreCwd);
        }
        assert.deepEqual(qv.runs().map((r) => r.args), [
          ["-C", wt, "remove", "--foreground", "--", wt],
          ["-C", wt, "remove", "--foreground", "--force", "--", wt],
          ["-C", wt, "remove", "--foreground", "--", wt],
        ]);
      }));

    it("fails remove with qv's stderr", () =>
      withFake({ exit: 1, stderr: "✗ Worktree has uncommitted changes\n" }, async () => {
        const wt = freshDir("wt");
        fs.mkdirSync(path.join(wt, ".git"));
        await assert.rejects(strategy.remove({ directory: wt }), (e) => e.message === "✗ Worktree has uncommitted changes");
      }));

    it("lists worktrees, skipping bare and prunable ones", async () => {
      const repo = makeRepo();
      const linked = path.join(freshDir("linked"), "wt");
      const gone = path.join(freshDir("gone"), "wt");
      git(repo, "worktree", "add", "-q", linked, "existing");
      git(repo, "worktree", "add", "-q", "--detach", gone);
      fs.rmSync(gone, { recursive: true });
      assert.deepEqual(await strategy.list({ source: repo }), {
        root: { directory: repo, branch: "main" },
        worktrees: [{ directory: linked, branch: "existing" }],
      });

      const bare = path.join(freshDir("bare"), "repo.git");
      git(repo, "clone", "-q", "--bare", repo, bare);
      const first = path.join(freshDir("first"), "wt");
      const second = path.join(freshDir("second"), "wt");
      git(bare, "worktree", "add", "-q", first, "main");
      git(bare, "worktree", "add", "-q", "--detach", second);
      assert.deepEqual(await strategy.list({ source: bare }), {
        root: { directory: first, branch: "main" },
        worktrees: [{ directory: second }],
      });
      await assert.rejects(strategy.list({ source: freshDir("plain") }), /not a git repository/);
    });

    it("on Windows without qv, create and remove name the remedies and list still works", async () => {
      const restore = withEnv({ QUORVEL_BIN: undefined });
      const repo = sharedRepo();
      const wt = freshDir("wt");
      fs.mkdirSync(path.join(wt, ".git"));
      try {
        await asWindows([freshDir("empty")], async () => {
          const remedies = (e) => e.message.includes("git-qv.exe") && e.message.includes("QUORVEL_BIN");
          await assert.rejects(strategy.create({ source: repo, directory: "/s/feature" }), remedies);
          await assert.rejects(strategy.remove({ directory: wt }), remedies);
        });
        await asWindows(process.env.PATH.split(path.delimiter), async () => {
          assert.equal((await strategy.list({ source: repo })).root.directory, repo);
        });
      } finally {
        restore();
      }
    });
  });
});
