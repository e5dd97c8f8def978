import { expect, test } from "vitest";
import { commands } from "./bindings";
import { answer, callsOf, refuse } from "./testing/bridge";

test("a result-wrapped wrapper answers ok and error", async () => {
  answer("get_app_settings", { theme: "dark" });
  expect(await commands.getAppSettings()).toEqual({ status: "ok", data: { theme: "dark" } });
  refuse("delete_post_process_prompt", "Cannot delete the last prompt");
  expect(await commands.deletePostProcessPrompt("p")).toEqual({
    status: "error",
    error: "Cannot delete the last prompt",
  });
  expect(callsOf("delete_post_process_prompt")).toEqual([{ id: "p" }]);
});
