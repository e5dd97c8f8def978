import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import "../../i18n";
import { addresses } from "../../config/addresses";
import type { AppSettings } from "../../bindings";
import { answer, fire, listenerCount, shell, updater } from "../../testing/bridge";
import { useSettingsStore } from "../../stores/settings";
import { UpdateChecker } from "./UpdateChecker";

type Install = (onEvent: (event: unknown) => void) => Promise<void>;

const update = (rawJson: unknown, install: Install = async () => {}) => ({
  version: "4.2.0",
  date: null,
  body: "",
  rawJson,
  downloadAndInstall: vi.fn(install),
});

const manifestWith = (entry: unknown) => ({ platforms: { "windows-x86_64-nsis": entry } });

function open(settings: Partial<AppSettings> = { update_checks_enabled: true }, locked = false) {
  useSettingsStore.setState({
    settings: settings as AppSettings,
    isLoading: false,
    updateChecksLocked: locked,
  });
  return render(<UpdateChecker />);
}

const status = (container: HTMLElement) =>
  container.querySelector("[data-update-status]")!.textContent;

describe("checking", () => {
  it.each([
    ["switched off", { update_checks_enabled: false }, false],
    ["locked", { update_checks_enabled: true }, true],
  ])("does nothing while %s", async (_name, settings, locked) => {
    const check = vi.spyOn(updater, "check");
    const { container } = open(settings, locked);
    fire("check-for-updates");
    await act(async () => {});
    expect(status(container)).toBe("Update Checking Disabled");
    expect(screen.queryByRole("button")).toBeNull();
    expect(check).not.toHaveBeenCalled();
    expect(listenerCount("check-for-updates")).toBe(0);
  });

  it("says up to date only after a check someone asked for", async () => {
    const check = vi.spyOn(updater, "check");
    const { container } = open();
    await screen.findByRole("button", { name: "Check for updates" });
    expect(check).toHaveBeenCalledTimes(1);
    act(() => fire("check-for-updates"));
    await waitFor(() => expect(status(container)).toBe("Up to date"));
    expect(screen.queryByRole("button")).toBeNull();
    expect(check).toHaveBeenCalledTimes(2);
  });

  it("stops listening and forgets the update when checks are switched off", async () => {
    shell.update = update(manifestWith({ url: "https://dl.example/noru-setup.exe" }));
    const { container } = open();
    await screen.findByRole("button", { name: "Update available" });
    const off = { update_checks_enabled: false } as AppSettings;
    act(() => useSettingsStore.setState({ settings: off }));
    expect(status(container)).toBe("Update Checking Disabled");
    expect(listenerCount("check-for-updates")).toBe(0);
  });

  it("keeps the last answer when a check fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.update = update(null);
    open();
    await screen.findByRole("button", { name: "Update available" });
    shell.update = new Error("feed unreachable");
    act(() => fire("check-for-updates"));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to check for updates:", expect.any(Error)),
    );
    expect(screen.getByRole("button", { name: "Update available" })).not.toBeNull();
  });
});

describe("installing", () => {
  const bar = (container: HTMLElement) => container.querySelector(".update-status__bar");

  it.each([
    // Without a length the download cannot be measured: no percent, no bar.
    [null, [[100, "Preparing...", false]]],
    [
      2000,
      [
        [100, "Downloading...   5%", true],
        [740, "Downloading...  42%", true],
        [1160, "Installing...", false],
      ],
    ],
  ] as const)("content length %s", async (contentLength, steps) => {
    answer("is_portable", false);
    let onEvent: (event: unknown) => void = () => {};
    let finish = () => {};
    shell.update = update(null, (report) => {
      onEvent = report;
      return new Promise((resolve) => (finish = resolve));
    });
    const { container } = open();
    fireEvent.click(await screen.findByRole("button", { name: "Update available" }));
    await waitFor(() => expect(status(container)).toBe("Preparing..."));
    act(() => onEvent({ event: "Started", data: { contentLength } }));
    for (const [chunkLength, label, hasBar] of steps) {
      act(() => onEvent({ event: "Progress", data: { chunkLength } }));
      expect(status(container)).toBe(label);
      expect(bar(container) !== null).toBe(hasBar);
    }
    act(() => onEvent({ event: "Finished" }));
    await act(async () => finish());
    await waitFor(() => expect(shell.relaunched).toBe(1));
    expect(status(container)).toBe("Update available");
  });

  it("goes back to the offer when the update is gone at install time", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    answer("is_portable", false);
    shell.update = update(null);
    open();
    const button = await screen.findByRole("button", { name: "Update available" });
    shell.update = null;
    fireEvent.click(button);
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith("No update available during install attempt"),
    );
    await screen.findByRole("button", { name: "Update available" });
    expect(shell.relaunched).toBe(0);
  });
});

describe("a portable installation", () => {
  const installer = "https://dl.example/noru-4.2.0-setup.exe";
  const releases = addresses.latestRelease;
  it.each([
    ["the installer address", "windows", manifestWith({ url: installer }), installer],
    ["the release page without a url", "windows", manifestWith({ signature: "x" }), releases],
    ["the release page without platforms", "windows", { version: "4.2.0" }, releases],
    ["the release page for http", "windows", manifestWith({ url: "http://dl.example/a.exe" }), releases],
    ["the release page for a script", "windows", manifestWith({ url: "javascript:alert(1)" }), releases],
    ["the release page on another platform", "linux", manifestWith({ url: installer }), releases],
  ])("opens %s", async (_name, platform, manifest, want) => {
    answer("is_portable", true);
    shell.platform = platform;
    const item = update(manifest);
    shell.update = item;
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Update available" }));
    const dialog = await screen.findByRole("dialog", { name: "Manual update required" });
    expect(item.downloadAndInstall).not.toHaveBeenCalled();
    const isInstaller = want === installer;
    expect(dialog.textContent).toContain(
      isInstaller ? "Download the installer for your system below" : "from GitHub Releases",
    );
    const button = isInstaller ? "Download installer" : "Open GitHub Releases";
    fireEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(shell.openedUrls).toEqual([want]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("starts nothing when the portable question fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const item = update(null);
    shell.update = item;
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Update available" }));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to install update:", expect.any(Error)),
    );
    expect(item.downloadAndInstall).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
