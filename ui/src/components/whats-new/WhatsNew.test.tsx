import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import "../../i18n";
import type { AppSettings } from "../../bindings";
import { useSettingsStore } from "../../stores/settings";
import { answer, app, callsOf, refuse, shell } from "../../testing/bridge";
import { WhatsNew } from "./WhatsNew";
import { previewWhatsNew, useWhatsNewStore } from "./whatsNewStore";

const writes = () => callsOf("change_whats_new_last_seen_version_setting");

function open(settings: AppSettings) {
  useSettingsStore.setState({ settings, isLoading: false, isUpdating: {} });
  return render(<WhatsNew />);
}

beforeEach(() => {
  useWhatsNewStore.setState({ preview: null, dismissed: [] });
});

it("shows the newest unseen note once and records its version", async () => {
  answer("change_whats_new_last_seen_version_setting", null);
  const { unmount } = open({ show_whats_new_on_update: true, whats_new_last_seen_version: "0.9.5" });
  const dialog = await screen.findByRole("dialog", { name: "New in Noru v0.10.0" });
  expect(dialog.textContent).toContain("Transcribing Files");
  expect(dialog.querySelector('img[src="/release-notes/0.10.0/model-picker.png"]')).not.toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Close" }));
  expect(screen.queryByRole("dialog")).toBeNull();
  await waitFor(() => expect(writes()).toEqual([{ version: "0.10.0" }]));
  expect(useSettingsStore.getState().settings?.whats_new_last_seen_version).toBe("0.10.0");
  // A rebuilt main view does not bring it back.
  unmount();
  render(<WhatsNew />);
  await act(async () => {});
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("stays closed for the page's life when the seen version cannot be written", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  refuse("change_whats_new_last_seen_version_setting", "store is read-only");
  open({ show_whats_new_on_update: true, whats_new_last_seen_version: "" });
  await screen.findByRole("dialog", { name: "New in Noru v0.10.0" });
  fireEvent.keyDown(document, { key: "Escape" });
  await waitFor(() => expect(writes()).toHaveLength(1));
  const lastSeen = () => useSettingsStore.getState().settings?.whats_new_last_seen_version;
  await waitFor(() => expect(lastSeen()).toBe(""));
  expect(screen.queryByRole("dialog")).toBeNull();
});

it.each([
  ["switched off", { show_whats_new_on_update: false, whats_new_last_seen_version: "0.9.5" }],
  ["everything seen", { show_whats_new_on_update: true, whats_new_last_seen_version: "0.10.0" }],
])("shows nothing when %s", async (_name, settings) => {
  const version = vi.spyOn(app, "getVersion");
  open(settings);
  await act(async () => {});
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(version.mock.calls.length).toBe(settings.show_whats_new_on_update ? 1 : 0);
});

it("logs a version it cannot read and shows nothing", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  shell.version = new Error("no app info");
  open({ show_whats_new_on_update: true, whats_new_last_seen_version: "" });
  await waitFor(() =>
    expect(error).toHaveBeenCalledWith("Failed to load release notes:", expect.any(Error)),
  );
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("previews the newest note whatever the settings say, and records nothing", async () => {
  open({ show_whats_new_on_update: false, whats_new_last_seen_version: "9.9.9" });
  act(() => previewWhatsNew());
  await screen.findByRole("dialog", { name: "New in Noru v0.10.0" });
  fireEvent.click(screen.getByRole("button", { name: "Close" }));
  expect(screen.queryByRole("dialog")).toBeNull();
  await act(async () => {});
  expect(writes()).toEqual([]);
});
