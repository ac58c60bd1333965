// SignalR's JSON hub protocol: every message is a JSON text followed by the record separator 0x1e; one
// WebSocket frame may carry several messages, and the first message of a connection is the handshake.

export const RECORD_SEPARATOR = '\u001e';

export const MessageType = {
  Invocation: 1,
  StreamItem: 2,
  Completion: 3,
  StreamInvocation: 4,
  CancelInvocation: 5,
  Ping: 6,
  Close: 7,
} as const;

export interface HubMessage {
  type: number;
  [key: string]: unknown;
}

export function encode(message: object): string {
  return JSON.stringify(message) + RECORD_SEPARATOR;
}

// Splits a frame into its messages. Throws when a message is not a JSON object or the frame does not
// end with a separator (the JSON protocol never splits a message across frames).
export function decode(frame: string): Record<string, unknown>[] {
  if (!frame.endsWith(RECORD_SEPARATOR)) throw new Error('message without record separator');
  return frame
    .slice(0, -1)
    .split(RECORD_SEPARATOR)
    .map((text) => {
      const value: unknown = JSON.parse(text);
      if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('message is not a JSON object');
      return value as Record<string, unknown>;
    });
}

export function invocation(target: string, args: readonly unknown[]): HubMessage {
  return { type: MessageType.Invocation, target, arguments: args };
}

export function completion_result(invocationId: string, result: unknown): HubMessage {
  return { type: MessageType.Completion, invocationId, result };
}

export function completion_error(invocationId: string, error: string): HubMessage {
  return { type: MessageType.Completion, invocationId, error };
}

export const PING: HubMessage = { type: MessageType.Ping };
