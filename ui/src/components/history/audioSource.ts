// Where a card's recording is played from: the shell's URL for the path the core gives.
import { commands } from "../../bindings";
import { convertFileSrc } from "../../ipc";

// Null when the core has no recording for the entry (it was removed, or the call failed).
export async function recordingUrl(fileName: string): Promise<string | null> {
  try {
    const result = await commands.getAudioFilePath(fileName);
    if (result.status === "ok") return convertFileSrc(result.data);
    console.error("Failed to get audio file path:", result.error);
  } catch (error) {
    console.error("Failed to get audio file path:", error);
  }
  return null;
}
