// Notifications of the interface. (Contract.)
export async function notify(_title: string, _body: string): Promise<void> {}
export async function notifyWithActions(_title: string, _body: string): Promise<void> {}
export function subscribeToActions(_fn: (actionId: string) => void): () => void {
  return () => {};
}
export function addSilenceWarningListener(): void {}
