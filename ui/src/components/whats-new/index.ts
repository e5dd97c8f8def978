export { WhatsNew } from "./WhatsNew";
export { previewWhatsNew, useWhatsNewPreview } from "./whatsNewStore";
export { Dialog, type DialogProps } from "./Dialog";
