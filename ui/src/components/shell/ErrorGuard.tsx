// Keeps a failing part of the window from taking the rest down: it logs and draws nothing.
import { Component, type ErrorInfo, type ReactNode } from "react";

type ErrorGuardProps = { context: string; children: ReactNode };

export class ErrorGuard extends Component<ErrorGuardProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`${this.props.context} failed to render:`, error, info.componentStack);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}
