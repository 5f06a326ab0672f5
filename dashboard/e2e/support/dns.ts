// A tiny DNS client over UDP, so a test's own queries reach the log and the
// live stream.
import dgram from 'node:dgram';

const types: Record<string, number> = { A: 1, AAAA: 28, HTTPS: 65 };

function query(name: string, qtype: number, id: number): Buffer {
  const labels = name.split('.').filter(Boolean);
  const qname = Buffer.concat([
    ...labels.map((l) => Buffer.concat([Buffer.from([l.length]), Buffer.from(l, 'ascii')])),
    Buffer.from([0]),
  ]);
  const head = Buffer.alloc(12);
  head.writeUInt16BE(id, 0);
  head.writeUInt16BE(0x0100, 2); // recursion desired
  head.writeUInt16BE(1, 4);
  const tail = Buffer.alloc(4);
  tail.writeUInt16BE(qtype, 0);
  tail.writeUInt16BE(1, 2);
  return Buffer.concat([head, qname, tail]);
}

export type Answer = { rcode: number; answers: number };

// Asks one name and waits for the answer (at most 3 s).
export function ask(port: number, name: string, type = 'A'): Promise<Answer> {
  const id = Math.floor(Math.random() * 0xffff);
  const sock = dgram.createSocket('udp4');
  return new Promise<Answer>((resolve, reject) => {
    const timer = setTimeout(() => {
      sock.close();
      reject(new Error(`no DNS answer for ${name}`));
    }, 3000);
    sock.on('message', (msg) => {
      if (msg.readUInt16BE(0) !== id) return;
      clearTimeout(timer);
      sock.close();
      resolve({ rcode: msg.readUInt16BE(2) & 0xf, answers: msg.readUInt16BE(6) });
    });
    sock.send(query(name, types[type] ?? 1, id), port, '127.0.0.1');
  });
}

export async function askAll(port: number, names: string[]): Promise<Answer[]> {
  return Promise.all(names.map((n) => ask(port, n)));
}
