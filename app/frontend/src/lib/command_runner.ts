/**
 * Starts commands whose answer the page doesn't wait for: what they do comes
 * back with a later snapshot, and a refusal's text goes to `report` (the
 * shell's toast).
 */
export function commandRunner(report: (text: string) => void): (call: () => Promise<unknown>) => void {
  return (call) => {
    call().catch((refusal: unknown) => report(String(refusal)));
  };
}
