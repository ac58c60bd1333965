// The notifications hub: WebSocket connections speaking SignalR's JSON hub protocol, each mapped to the
// user whose token it was opened with (or anonymous). Route families add the client-to-server methods
// they answer with handle(); tests push server-to-client invocations with push().

import type { WebSocket } from 'ws';
import {
  PING,
  MessageType,
  completion_error,
  completion_result,
  decode,
  encode,
  invocation,
  type HubMessage,
} from './signalr_protocol.ts';

const PING_INTERVAL_MS = 15_000;

export interface HubUser {
  id: number;
  username: string;
}

export interface ReceivedInvocation {
  at: string;
  target: string;
  arguments: unknown[];
}

export interface HubConnection {
  readonly id: string;
  readonly user: HubUser | null;
  readonly connectedAt: string;
  readonly received: ReceivedInvocation[];
  // Free per-connection data of the route families (for example the device an agent registered).
  readonly attributes: Record<string, unknown>;
}

export type HubMethod = (connection: HubConnection, args: unknown[]) => unknown;

interface LiveConnection extends HubConnection {
  socket: WebSocket;
  handshaken: boolean;
  pingTimer: NodeJS.Timeout | null;
}

export class NotificationsHub {
  private readonly connections = new Set<LiveConnection>();
  private readonly methods = new Map<string, HubMethod>();
  private nextId = 1;

  handle(target: string, method: HubMethod): void {
    this.methods.set(target, method);
  }

  accept(socket: WebSocket, user: HubUser | null): void {
    const connection: LiveConnection = {
      id: `c${this.nextId++}`,
      user,
      connectedAt: new Date().toISOString(),
      received: [],
      attributes: {},
      socket,
      handshaken: false,
      pingTimer: null,
    };
    this.connections.add(connection);
    socket.on('message', (data) => {
      const text = Array.isArray(data) ? Buffer.concat(data).toString('utf8') : Buffer.from(data as ArrayBuffer).toString('utf8');
      this.on_frame(connection, text);
    });
    socket.on('close', () => this.forget(connection));
    socket.on('error', () => this.forget(connection));
  }

  // Sends the invocation to every handshaken connection of the user (null: the anonymous ones);
  // gives the number of connections reached.
  push(username: string | null, target: string, args: readonly unknown[]): number {
    const wanted = username?.toLowerCase() ?? null;
    let count = 0;
    for (const connection of this.connections) {
      const owner = connection.user?.username.toLowerCase() ?? null;
      if (!connection.handshaken || owner !== wanted) continue;
      this.send(connection, invocation(target, args));
      count++;
    }
    return count;
  }

  // Sends the invocation to every handshaken connection the filter picks; gives the number reached.
  push_to(pick: (connection: HubConnection) => boolean, target: string, args: readonly unknown[]): number {
    let count = 0;
    for (const connection of this.connections) {
      if (!connection.handshaken || !pick(connection)) continue;
      this.send(connection, invocation(target, args));
      count++;
    }
    return count;
  }

  // Ends connections abruptly (no close message), as a lost network would; all when username is undefined.
  drop(username: string | null | undefined): number {
    let count = 0;
    for (const connection of [...this.connections]) {
      const owner = connection.user?.username.toLowerCase() ?? null;
      if (username !== undefined && owner !== (username?.toLowerCase() ?? null)) continue;
      connection.socket.terminate();
      this.forget(connection);
      count++;
    }
    return count;
  }

  list(): HubConnection[] {
    return [...this.connections].map(({ id, user, connectedAt, received, attributes }) => ({
      id,
      user,
      connectedAt,
      received,
      attributes,
    }));
  }

  close_all(): void {
    this.drop(undefined);
  }

  private forget(connection: LiveConnection): void {
    if (connection.pingTimer !== null) clearInterval(connection.pingTimer);
    connection.pingTimer = null;
    this.connections.delete(connection);
  }

  private send(connection: LiveConnection, message: HubMessage | object): void {
    if (connection.socket.readyState === connection.socket.OPEN) connection.socket.send(encode(message));
  }

  private fail(connection: LiveConnection, error: string): void {
    this.send(connection, { type: MessageType.Close, error });
    connection.socket.close(1000);
    this.forget(connection);
  }

  private on_frame(connection: LiveConnection, frame: string): void {
    let messages: Record<string, unknown>[];
    try {
      messages = decode(frame);
    } catch (error) {
      this.fail(connection, `Connection closed with an error. ${(error as Error).message}`);
      return;
    }
    for (const message of messages) {
      if (!this.connections.has(connection)) return;
      if (!connection.handshaken) {
        this.on_handshake(connection, message);
      } else {
        this.on_message(connection, message);
      }
    }
  }

  private on_handshake(connection: LiveConnection, message: Record<string, unknown>): void {
    if (message.protocol !== 'json') {
      this.send(connection, { error: `The protocol '${String(message.protocol)}' is not supported.` });
      connection.socket.close(1000);
      this.forget(connection);
      return;
    }
    connection.handshaken = true;
    this.send(connection, {});
    connection.pingTimer = setInterval(() => this.send(connection, PING), PING_INTERVAL_MS);
  }

  private on_message(connection: LiveConnection, message: Record<string, unknown>): void {
    switch (message.type) {
      case MessageType.Invocation:
        this.on_invocation(connection, message);
        return;
      case MessageType.StreamInvocation:
        if (typeof message.invocationId === 'string') {
          this.send(connection, completion_error(message.invocationId, 'Streaming is not supported by this hub.'));
        }
        return;
      case MessageType.Ping:
      case MessageType.CancelInvocation:
      case MessageType.Completion:
      case MessageType.StreamItem:
        return;
      case MessageType.Close:
        connection.socket.close(1000);
        this.forget(connection);
        return;
      default:
        this.fail(connection, `Connection closed with an error. Unknown message type ${String(message.type)}.`);
    }
  }

  private on_invocation(connection: LiveConnection, message: Record<string, unknown>): void {
    const { target, invocationId } = message;
    const args = Array.isArray(message.arguments) ? (message.arguments as unknown[]) : [];
    const reply = typeof invocationId === 'string';
    if (typeof target !== 'string') {
      this.fail(connection, 'Connection closed with an error. Invocation without target.');
      return;
    }
    connection.received.push({ at: new Date().toISOString(), target, arguments: args });
    const method = this.methods.get(target);
    if (method === undefined) {
      if (reply) {
        this.send(connection, completion_error(invocationId, `Failed to invoke '${target}' due to an error on the server. HubException: Method does not exist.`));
      }
      return;
    }
    Promise.resolve()
      .then(() => method(connection, args))
      .then(
        (result) => {
          if (reply) this.send(connection, completion_result(invocationId, result ?? null));
        },
        (error: unknown) => {
          if (reply) {
            this.send(connection, completion_error(invocationId, `Failed to invoke '${target}'. ${(error as Error).message ?? String(error)}`));
          }
        },
      );
  }
}
