// A loopback tunnel server for the tunnel client's tests, on the multiplexing protocol's reference library.
// It answers the WebSocket upgrade (or a scripted fault), runs the server side of the session, reads the
// control stream and opens visitor streams. Commands arrive as JSON lines on standard input; events leave as
// JSON lines on standard output.
package main

import (
	"bufio"
	"bytes"
	"crypto/sha1"
	"crypto/sha256"
	"encoding/base64"
	"encoding/binary"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"io"
	"io/ioutil"
	"net"
	"os"
	"strings"
	"sync"
	"time"

	"github.com/hashicorp/yamux"
)

type command struct {
	Cmd     string `json:"cmd"`
	Mode    string `json:"mode"`
	Conn    int    `json:"conn"`
	ID      string `json:"id"`
	Line    string `json:"line"`
	Header  string `json:"header"`
	Data    string `json:"data"`
	After   string `json:"after"`
	Discard bool   `json:"discard"`
	Size    int64  `json:"size"`
	Until   string `json:"until"`
	NoHash  bool   `json:"nohash"`
	// The visitor ends its sending half once everything is written, and reads on.
	HalfClose bool `json:"halfclose"`
	// The server host that routing mode answers shares with.
	Host string `json:"host"`
}

type peer struct {
	raw     net.Conn
	frames  *frameConn
	session *yamux.Session
	control net.Conn
	mu      sync.Mutex
}

// The session's connection, followed frame by frame so that a frame of our own can go between two of the
// library's. The library's Close of a stream also ends its reading, so a visitor's half-close (a FIN while it
// reads on) is sent this way.
type frameConn struct {
	net.Conn
	mu        sync.Mutex
	boundary  *sync.Cond
	header    []byte
	remaining uint32
}

func newFrameConn(c net.Conn) *frameConn {
	f := &frameConn{Conn: c}
	f.boundary = sync.NewCond(&f.mu)
	return f
}

func (f *frameConn) Write(p []byte) (int, error) {
	f.mu.Lock()
	defer f.mu.Unlock()
	n, err := f.Conn.Write(p)
	for q := p[:n]; len(q) > 0; {
		if f.remaining > 0 {
			k := uint32(len(q))
			if k > f.remaining {
				k = f.remaining
			}
			f.remaining -= k
			q = q[k:]
			continue
		}
		k := 12 - len(f.header)
		if k > len(q) {
			k = len(q)
		}
		f.header = append(f.header, q[:k]...)
		q = q[k:]
		if len(f.header) == 12 {
			if f.header[1] == 0 {
				f.remaining = binary.BigEndian.Uint32(f.header[8:12])
			}
			f.header = f.header[:0]
		}
	}
	f.boundary.Broadcast()
	return n, err
}

// Ends the sending half of a stream without touching the library's view of it.
func (f *frameConn) halfClose(id uint32) {
	frame := make([]byte, 12)
	frame[1] = 1 // window update
	binary.BigEndian.PutUint16(frame[2:4], 4)
	binary.BigEndian.PutUint32(frame[4:8], id)
	f.mu.Lock()
	defer f.mu.Unlock()
	for f.remaining > 0 || len(f.header) > 0 {
		f.boundary.Wait()
	}
	f.Conn.Write(frame)
}

var (
	outMu   sync.Mutex
	peersMu sync.Mutex
	peers   = map[int]*peer{}
	nextID  = 0
	mode    = "ok"
)

func emit(v map[string]interface{}) {
	b, _ := json.Marshal(v)
	outMu.Lock()
	os.Stdout.Write(append(b, '\n'))
	outMu.Unlock()
}

func acceptKey(key string) string {
	h := sha1.Sum([]byte(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"))
	return base64.StdEncoding.EncodeToString(h[:])
}

// Watches the client's bytes for one frame and reports when it passes.
type sniffer struct {
	net.Conn
	want []byte
	seen []byte
	done bool
	conn int
}

func (s *sniffer) Read(p []byte) (int, error) {
	n, err := s.Conn.Read(p)
	if !s.done && n > 0 {
		s.seen = append(s.seen, p[:n]...)
		if bytes.Contains(s.seen, s.want) {
			s.done = true
			emit(map[string]interface{}{"event": "sniffed", "conn": s.conn})
		}
		if len(s.seen) > 1<<16 {
			s.seen = s.seen[len(s.seen)-64:]
		}
	}
	return n, err
}

// Reads from the buffered reader that holds what followed the request head.
type bufferedConn struct {
	net.Conn
	r *bufio.Reader
}

func (b *bufferedConn) Read(p []byte) (int, error) { return b.r.Read(p) }

func serve(raw net.Conn) {
	peersMu.Lock()
	nextID++
	id := nextID
	m := mode
	peersMu.Unlock()

	// The session's bytes are read through this buffer too: large reads let one wake-up take what the
	// client's gathered writes left in the socket.
	r := bufio.NewReaderSize(raw, 1<<20)
	var head strings.Builder
	for {
		line, err := r.ReadString('\n')
		head.WriteString(line)
		if err != nil {
			emit(map[string]interface{}{"event": "gone", "conn": id})
			raw.Close()
			return
		}
		if line == "\r\n" {
			break
		}
	}
	emit(map[string]interface{}{"event": "connected", "conn": id, "request": head.String()})
	key := ""
	for _, l := range strings.Split(head.String(), "\r\n") {
		if i := strings.Index(l, ":"); i > 0 && strings.EqualFold(strings.TrimSpace(l[:i]), "Sec-WebSocket-Key") {
			key = strings.TrimSpace(l[i+1:])
		}
	}
	accept := acceptKey(key)
	ok := "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
		accept + "\r\nX-Ravlin-Protocol: 2\r\n\r\n"
	var conn net.Conn = &bufferedConn{raw, r}
	switch m {
	case "close":
		raw.Close()
		return
	case "noproto":
		raw.Write([]byte(strings.Replace(ok, "X-Ravlin-Protocol: 2\r\n", "", 1)))
	case "proto3":
		raw.Write([]byte(strings.Replace(ok, "X-Ravlin-Protocol: 2", "x-ravlin-protocol: 3", 1)))
	case "badaccept":
		raw.Write([]byte(strings.Replace(ok, accept, acceptKey("other"), 1)))
	case "lowercase":
		raw.Write([]byte("HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nconnection: upgrade\r\n" +
			"sec-websocket-accept: " + accept + "\r\nx-ravlin-protocol: 2\r\n\r\n"))
	case "frame":
		// A ping request in the same write as the answer: the client must read it from what came with the head.
		ping := []byte{0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD}
		raw.Write(append([]byte(ok), ping...))
		conn = &sniffer{Conn: conn, want: []byte{0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD}, conn: id}
	case "silent":
		// Accepts and never answers.
		io.Copy(ioutil.Discard, r)
		return
	case "hugehead":
		raw.Write([]byte("HTTP/1.1 101 Switching Protocols\r\nX-Filler: " + strings.Repeat("a", 70000) + "\r\n\r\n"))
		time.Sleep(100 * time.Millisecond)
		raw.Close()
		return
	default:
		raw.Write([]byte(ok))
	}
	if m == "noproto" || m == "proto3" || m == "badaccept" {
		// The client must close; report when it does.
		io.Copy(ioutil.Discard, r)
		emit(map[string]interface{}{"event": "closed", "conn": id})
		raw.Close()
		return
	}
	cfg := yamux.DefaultConfig()
	cfg.LogOutput = ioutil.Discard
	cfg.EnableKeepAlive = false
	// What the server accepts in flight is its own choice; the client keeps the protocol's 256 KiB.
	cfg.MaxStreamWindowSize = 4 << 20
	frames := newFrameConn(conn)
	session, err := yamux.Server(frames, cfg)
	if err != nil {
		emit(map[string]interface{}{"event": "error", "conn": id, "error": err.Error()})
		return
	}
	p := &peer{raw: raw, frames: frames, session: session}
	peersMu.Lock()
	peers[id] = p
	peersMu.Unlock()
	control, err := session.Accept()
	if err != nil {
		emit(map[string]interface{}{"event": "closed", "conn": id})
		return
	}
	p.mu.Lock()
	p.control = control
	p.mu.Unlock()
	emit(map[string]interface{}{"event": "control", "conn": id})
	go acceptClientStreams(id, session)
	lines := bufio.NewReaderSize(control, 1<<20)
	for {
		line, err := lines.ReadString('\n')
		if err != nil {
			break
		}
		emit(map[string]interface{}{"event": "line", "conn": id, "line": strings.TrimSuffix(line, "\n")})
		if routes.on() {
			routes.authenticate(p, strings.TrimSuffix(line, "\n"))
		}
	}
	routes.forget(p)
	<-session.CloseChan()
	emit(map[string]interface{}{"event": "closed", "conn": id})
}

// Streams the client opens after the control stream are echoed (the session's own interop check).
func acceptClientStreams(id int, session *yamux.Session) {
	for {
		s, err := session.Accept()
		if err != nil {
			return
		}
		go func() {
			io.Copy(s, s)
			s.Close()
		}()
	}
}

func lookup(id int) *peer {
	peersMu.Lock()
	defer peersMu.Unlock()
	return peers[id]
}

func decode(s string) []byte {
	b, _ := base64.StdEncoding.DecodeString(s)
	return b
}

// Opens a visitor stream: header line, then the bytes; reports everything that comes back.
func visit(p *peer, c command) {
	s, err := p.session.OpenStream()
	if err != nil {
		emit(map[string]interface{}{"event": "response", "id": c.ID, "error": err.Error()})
		return
	}
	start := time.Now()
	go func() {
		s.Write([]byte(c.Header + "\n"))
		s.Write(decode(c.Data))
		if c.Size > 0 {
			// A generated body of that many bytes.
			chunk := bytes.Repeat([]byte("0123456789abcdef"), 4096)
			left := c.Size
			for left > 0 {
				n := int64(len(chunk))
				if left < n {
					n = left
				}
				if _, err := s.Write(chunk[:n]); err != nil {
					return
				}
				left -= n
			}
		}
		if c.After != "" {
			s.Write(decode(c.After))
		}
		if c.HalfClose {
			p.frames.halfClose(s.StreamID())
		}
	}()
	h := sha256.New()
	var kept bytes.Buffer
	var total int64
	// One read takes everything the stream holds.
	buf := make([]byte, 1<<20)
	for {
		n, rerr := s.Read(buf)
		if n > 0 {
			if !c.NoHash {
				h.Write(buf[:n])
			}
			total += int64(n)
			if !c.Discard || c.Until != "" {
				kept.Write(buf[:n])
			}
			// An upgraded exchange stays open: the visitor leaves once it saw what it waited for.
			if c.Until != "" && bytes.Contains(kept.Bytes(), []byte(c.Until)) {
				break
			}
		}
		if rerr != nil {
			if rerr != io.EOF {
				err = rerr
			}
			break
		}
		err = nil
	}
	ev := map[string]interface{}{"event": "response", "id": c.ID, "size": total, "sha256": hex.EncodeToString(h.Sum(nil)),
		"ms": time.Since(start).Milliseconds()}
	if !c.Discard {
		ev["data"] = base64.StdEncoding.EncodeToString(kept.Bytes())
	}
	if err != nil {
		ev["error"] = err.Error()
	}
	s.Close()
	emit(ev)
}

// A WebSocket-style backend: answers any request with 101 and echoes every byte after it.
func serveEcho(ln net.Listener) {
	for {
		c, err := ln.Accept()
		if err != nil {
			return
		}
		go func(c net.Conn) {
			defer c.Close()
			r := bufio.NewReader(c)
			for {
				line, err := r.ReadString('\n')
				if err != nil {
					return
				}
				if line == "\r\n" {
					break
				}
			}
			c.Write([]byte("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"))
			io.Copy(c, r)
		}(c)
	}
}

func main() {
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	echo, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	go serveEcho(echo)
	emit(map[string]interface{}{"event": "listening", "port": ln.Addr().(*net.TCPAddr).Port,
		"echo": echo.Addr().(*net.TCPAddr).Port})
	go func() {
		for {
			c, err := ln.Accept()
			if err != nil {
				return
			}
			go serve(c)
		}
	}()
	in := bufio.NewReaderSize(os.Stdin, 1<<20)
	for {
		line, err := in.ReadString('\n')
		if err != nil {
			os.Exit(0)
		}
		var c command
		if json.Unmarshal([]byte(line), &c) != nil {
			continue
		}
		switch c.Cmd {
		case "upgrade":
			peersMu.Lock()
			mode = c.Mode
			peersMu.Unlock()
			emit(map[string]interface{}{"event": "mode", "mode": c.Mode})
		case "send":
			if p := lookup(c.Conn); p != nil {
				p.mu.Lock()
				if p.control != nil {
					p.control.Write([]byte(c.Line + "\n"))
				}
				p.mu.Unlock()
			}
		case "raw":
			if p := lookup(c.Conn); p != nil {
				p.raw.Write(decode(c.Data))
			}
		case "goaway":
			if p := lookup(c.Conn); p != nil {
				p.session.GoAway()
			}
		case "close":
			if p := lookup(c.Conn); p != nil {
				p.session.Close()
				p.raw.Close()
			}
		case "ping":
			if p := lookup(c.Conn); p != nil {
				go func(id int) {
					rtt, err := p.session.Ping()
					ev := map[string]interface{}{"event": "pong", "conn": id, "rtt": rtt.Nanoseconds()}
					if err != nil {
						ev["error"] = err.Error()
					}
					emit(ev)
				}(c.Conn)
			}
		case "route":
			// From now on shares are accepted as a tunnel server does and visitors reach them by Host.
			routes.start(c.Host)
		case "visit":
			if p := lookup(c.Conn); p != nil {
				go visit(p, c)
			}
		}
	}
}
