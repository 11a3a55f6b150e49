// The texts as they are installed: written unchanged, so their bytes must already be what the
// agents load.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { WAITING, WORKING, readAsset } from "./support.mjs";

describe("plug-in texts", () => {
  for (const name of ["pi_extension.ts", "opencode_plugin.ts", "omp_hook.ts"]) {
    it(`${name} is UTF-8 with CR LF line ends and both markers`, () => {
      const bytes = readAsset(name);
      const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      assert.ok(!text.startsWith("\uFEFF"), "no byte order mark");
      assert.ok(text.endsWith("\r\n"), "ends with a line end");
      assert.deepEqual(text.match(/(?<!\r)\n/g), null, "every line feed follows a carriage return");
      assert.deepEqual(text.match(/\r(?!\n)/g), null, "no lone carriage return");
      assert.ok(text.includes(WORKING) && text.includes(WAITING));
      assert.ok(text.includes("QUORVEL_BIN"));
    });
  }
});
