// The text of a failure, whatever shape it arrived in. Kept apart from backend.ts so that
// code showing failures needs nothing of the transport.

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
