// Stand-in: the step changes without a transition.
export function demoTransition(_direction: "in" | "out", update: () => void): void {
  update();
}
