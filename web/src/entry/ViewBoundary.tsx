import { Component, type ErrorInfo, type ReactNode } from 'react';
import { STATUS_ERROR } from '../dictation/statusTexts';

/** A button of the fault message: what the user can still do in a window whose view failed. */
export interface WayOn {
  label: string;
  run: () => Promise<unknown>;
  /** Once it has succeeded the view is rendered anew (its records are gone with it). */
  renewsView?: boolean;
}

interface Props {
  /** The window's log tag, such as "[SettingsWindow]". */
  tag: string;
  /** Without any, a failed part shows nothing and the rest of the window stays. */
  ways?: readonly WayOn[];
  children: ReactNode;
}

interface State {
  failed: boolean;
}

/** Keeps a render fault from blanking the window: the fault is logged and a short message shown. */
export class ViewBoundary extends Component<Props, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`❌ ${this.props.tag} View failed to render:`, error, info.componentStack);
  }

  private take(way: WayOn): void {
    way.run().then(
      () => {
        if (way.renewsView) this.setState({ failed: false });
      },
      (e: unknown) => console.error(`❌ ${this.props.tag} "${way.label}" after a render fault failed:`, e),
    );
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const ways = this.props.ways;
    if (!ways) return null;
    return (
      <div className="window-card view-fault" role="alert">
        <p className="view-fault-message">{STATUS_ERROR}</p>
        <div className="view-fault-actions">
          {ways.map((way) => (
            <button key={way.label} type="button" className="view-fault-button" onClick={() => this.take(way)}>
              {way.label}
            </button>
          ))}
        </div>
      </div>
    );
  }
}
