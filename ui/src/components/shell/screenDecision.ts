// Which screen the main window opens on, decided once per page load from the core's answers.
import { commands } from "../../bindings";

export type Screen = "flow" | "permissions" | "migration" | "replaceModel" | "done";
export type Decision = { screen: Screen; migrationModelId: string | null };

// The window may have started hidden; a screen that needs the user brings it up.
export async function showMainWindow(): Promise<void> {
  try {
    await commands.showMainWindowCommand();
  } catch (error) {
    console.warn("Failed to show main window for permission onboarding:", error);
  }
}

export async function migrationRule(migrationModelId: string | null): Promise<Decision> {
  if (!migrationModelId) return { screen: "done", migrationModelId };
  await showMainWindow();
  return { screen: "migration", migrationModelId };
}

export async function decideScreen(): Promise<Decision> {
  const flow: Decision = { screen: "flow", migrationModelId: null };
  let migrationModelId: string | null;
  try {
    const settings = await commands.getAppSettings();
    if (settings.status !== "ok" || settings.data.onboarding_completed !== true) return flow;
    const selected = settings.data.selected_model ?? "";
    const retired = await commands.getRetiredModels();
    migrationModelId = retired.find((model) => model.id === selected)?.id ?? null;
  } catch (error) {
    console.error("Failed to check onboarding status:", error);
    return flow;
  }
  try {
    const permission = await commands.getWindowsMicrophonePermissionStatus();
    if (permission.supported && permission.overall_access === "denied") {
      await showMainWindow();
      return { screen: "permissions", migrationModelId };
    }
  } catch (error) {
    console.warn("Failed to check Windows microphone permissions:", error);
  }
  return migrationRule(migrationModelId);
}

// Deletes every retired model still on disk, one after another; a failure moves on to the next.
export async function deleteRetiredModels(): Promise<void> {
  let retired;
  try {
    retired = await commands.getRetiredModels();
  } catch (error) {
    console.warn("Failed to delete retired model", error);
    return;
  }
  for (const model of retired) {
    try {
      const result = await commands.deleteRetiredModel(model.id);
      if (result.status !== "ok")
        console.warn("Failed to delete retired model", model.id, result.error);
    } catch (error) {
      console.warn("Failed to delete retired model", model.id, error);
    }
  }
}
