import { invoke } from '../bridge';

const CLEAR_AFTER_MS = 2000;

/**
 * Shows a final status in the recording-status window and clears and hides it two seconds
 * later, unless a newer recording or status cancels the pending clear first.
 */
export class FinalStatus {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private generation = 0;

  cancel(): void {
    this.generation++;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  async show(text: string): Promise<void> {
    this.cancel();
    const generation = this.generation;
    try {
      await invoke('set_recording_status', { status: text });
    } catch (e) {
      console.error('Failed to update recording status:', e);
      return;
    }
    if (generation !== this.generation) return;
    this.timer = setTimeout(() => void this.clear(generation), CLEAR_AFTER_MS);
  }

  private async clear(generation: number): Promise<void> {
    this.timer = undefined;
    try {
      await invoke('set_recording_status', { status: '' });
      // A recording that started meanwhile owns the window now.
      if (generation !== this.generation) return;
      await invoke('hide_recording_status_window');
    } catch (e) {
      console.error('Failed to hide recording status window:', e);
    }
  }
}
